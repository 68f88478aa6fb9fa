#pragma once

// Small files standing in for executables, and the reason a check gives.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <functional>

#include "core/error.h"
#include "support/qt_printers.h"

namespace tessavo::signingtest {

// A program's exit code (-1 when it crashed or did not end within two minutes) and output.
struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

inline ToolRun runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    ToolRun r;
    const bool finished = p.waitForFinished(120000);
    EXPECT_TRUE(finished) << program.toStdString();
    if (!finished) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Deterministic bytes that look like nothing in particular.
inline QByteArray bodyBytes(qsizetype size, quint32 seed = 1)
{
    QRandomGenerator gen(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(gen.bounded(256));
    return bytes;
}

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The message of the Error that `check` throws, or "accepted" when it throws none.
inline QString refusal(const std::function<void()>& check)
{
    try {
        check();
    } catch (const Error& e) {
        return e.message();
    }
    return QStringLiteral("accepted");
}

// Writes `bytes` bytes of `value` little-endian at `at`.
inline void putLe(QByteArray& file, qsizetype at, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        file[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

// Where the PE image of peImage() keeps the fields that Authenticode rewrites.
inline constexpr qsizetype kPeChecksumAt = 0x98 + 64;
inline constexpr qsizetype kPeCertEntryAt = 0x98 + 112 + 4 * 8;

// A small PE32+ executable as Windows and osslsigncode read it: the MS-DOS header, the PE
// headers with 16 data directories, and one code section of `codeBytes` (a multiple of 512)
// deterministic bytes, followed by `overlay` (data after the image).
inline QByteArray peImage(qsizetype codeBytes = 0x2000, const QByteArray& overlay = {})
{
    QByteArray f(0x200, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    putLe(f, 0x3c, 0x80, 4);
    f.replace(0x80, 4, QByteArray("PE\0\0", 4));
    putLe(f, 0x84, 0x8664, 2);  // x86-64
    putLe(f, 0x86, 1, 2);       // one section
    putLe(f, 0x94, 240, 2);     // size of the optional header
    putLe(f, 0x96, 0x22, 2);    // executable, large-address aware
    const qsizetype opt = 0x98;
    putLe(f, opt, 0x20b, 2);  // PE32+
    putLe(f, opt + 4, static_cast<quint64>(codeBytes), 4);
    putLe(f, opt + 16, 0x1000, 4);  // entry point
    putLe(f, opt + 20, 0x1000, 4);
    putLe(f, opt + 24, 0x140000000ULL, 8);
    putLe(f, opt + 32, 0x1000, 4);  // section alignment
    putLe(f, opt + 36, 0x200, 4);   // file alignment
    putLe(f, opt + 40, 6, 2);
    putLe(f, opt + 48, 6, 2);
    putLe(f, opt + 56, static_cast<quint64>(0x1000 + (codeBytes + 0xfff) / 0x1000 * 0x1000), 4);
    putLe(f, opt + 60, 0x200, 4);  // size of the headers
    putLe(f, opt + 68, 3, 2);      // console
    putLe(f, opt + 70, 0x8160, 2);
    putLe(f, opt + 72, 0x100000, 8);
    putLe(f, opt + 80, 0x1000, 8);
    putLe(f, opt + 88, 0x100000, 8);
    putLe(f, opt + 96, 0x1000, 8);
    putLe(f, opt + 108, 16, 4);  // data directories
    const qsizetype section = opt + 240;
    f.replace(section, 5, ".text");
    putLe(f, section + 8, static_cast<quint64>(codeBytes), 4);
    putLe(f, section + 12, 0x1000, 4);
    putLe(f, section + 16, static_cast<quint64>(codeBytes), 4);
    putLe(f, section + 20, 0x200, 4);
    putLe(f, section + 36, 0x60000020, 4);  // code, readable, executable
    return f + bodyBytes(codeBytes, 11) + overlay;
}

// A DER SEQUENCE of `content` (long-form length), the shape of a PKCS#7 signature.
inline QByteArray derSequence(const QByteArray& content)
{
    QByteArray der("\x30\x82\0\0", 4);
    putLe(der, 2, static_cast<quint64>(content.size()) >> 8, 1);
    putLe(der, 3, static_cast<quint64>(content.size()) & 0xff, 1);
    return der + content;
}

// What Authenticode does to a PE file, with `blob` standing in for its PKCS#7 signature:
// zeros up to a multiple of 8, the certificate table (one WIN_CERTIFICATE, padded to 8
// bytes) appended and named in the data directory, and a new checksum.
inline void addCertificateTable(QByteArray& file, const QByteArray& blob)
{
    while (file.size() % 8 != 0)
        file.append('\0');
    QByteArray entry(8, '\0');
    putLe(entry, 0, static_cast<quint64>(8 + blob.size()), 4);
    putLe(entry, 4, 0x0200, 2);  // revision 2.0
    putLe(entry, 6, 0x0002, 2);  // PKCS#7 signed data
    entry += blob;
    while (entry.size() % 8 != 0)
        entry.append('\0');
    putLe(file, kPeCertEntryAt, static_cast<quint64>(file.size()), 4);
    putLe(file, kPeCertEntryAt + 4, static_cast<quint64>(entry.size()), 4);
    putLe(file, kPeChecksumAt, 0x2468ace0, 4);
    file += entry;
}

}  // namespace tessavo::signingtest
