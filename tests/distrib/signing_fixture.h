#pragma once

// Small files standing in for executables, and the reason a check gives.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <functional>

#include "core/error.h"
#include "support/qt_printers.h"

namespace tessavo::signingtest {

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

}  // namespace tessavo::signingtest
