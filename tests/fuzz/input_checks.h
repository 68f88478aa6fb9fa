#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <stdexcept>

// Properties of the parsers that users feed by typing or by files. Each check takes
// arbitrary bytes, runs the parser on them and throws PropertyViolated when the answer
// breaks a property (a refusal of the input with the user's message is fine). The fuzz
// targets in bench/fuzz run them on generated inputs; the regression test runs them on
// the kept corpus.
namespace tessavo::fuzzcheck {

class PropertyViolated : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

using Check = std::function<void(const QByteArray&)>;

// Time entry in several locales (the first byte picks the locale): a time that is
// accepted shows as a text that reads back as the same minute.
void checkTimeEntry(const QByteArray& input);
// Machine, spindle and break-code entry: a spindle is stored as L/R, two digits, S/X,
// two digits, and reading the stored form again gives it back unchanged.
void checkFieldEntry(const QByteArray& input);
// Comma text: any list (items separated by NUL in the input) survives a round trip;
// any text reads without fault.
void checkCommaText(const QByteArray& input);
// Column order: always a permutation of the columns, whatever is stored.
void checkColumnOrder(const QByteArray& input);
// The configuration file reader: any file reads (or is refused with a message), and a
// value set afterwards is read back, also from the file written.
void checkConfigFile(const QByteArray& input);
// The log reader: any earlier log loads, a new line lands at its end and the file
// never exceeds its limit.
void checkLogFile(const QByteArray& input);

// The signed-trailer reader of the update check: any file reads (as format 1 or 2) or is
// refused with a reason; nothing but the genuine signed file verifies, and the genuine file
// with any bytes appended does not.
void checkSignedTrailer(const QByteArray& input);

// The checks by the name of their corpus folder.
const std::map<QString, Check>& allChecks();

}  // namespace tessavo::fuzzcheck
