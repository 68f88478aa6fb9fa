// The kept fuzz corpus as regression cases: every input that once mattered still
// satisfies its parser's properties.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "fuzz/input_checks.h"

using namespace tessavo::fuzzcheck;

namespace {

class CorpusTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusTest, EveryKeptInputSatisfiesTheProperties)
{
    const QString name = QString::fromLatin1(GetParam());
    const QDir folder(QStringLiteral(TESSAVO_FUZZ_CORPUS "/") + name);
    const QStringList files = folder.entryList(QDir::Files, QDir::Name);
    // A wrong path or an empty folder gives an empty list, and the loop below would then pass
    // without having checked anything.
    ASSERT_FALSE(files.isEmpty()) << "no corpus in " << folder.path().toStdString();
    const Check& check = allChecks().at(name);
    for (const QString& file : files) {
        QFile input(folder.filePath(file));
        ASSERT_TRUE(input.open(QIODevice::ReadOnly)) << file.toStdString();
        const QByteArray bytes = input.readAll();
        try {
            // The call is caught per file, so one violation is recorded with its folder and file
            // name and the remaining files still run. An exception of another type ends the test
            // for this parser.
            check(bytes);
        } catch (const PropertyViolated& e) {
            ADD_FAILURE() << name.toStdString() << "/" << file.toStdString() << ": " << e.what();
        }
    }
}

// Each name is both a corpus folder and a key of allChecks(); a new check needs its name here to
// be run on its corpus.
INSTANTIATE_TEST_SUITE_P(Parsers, CorpusTest,
                         ::testing::Values("time_entry", "field_entry", "comma_text",
                                           "column_order", "config_file", "log_file",
                                           "signed_trailer"));

}  // namespace
