#pragma once

#include <QMutex>
#include <QString>

namespace tessavo {

// The per-user log: one file in the configuration folder named after the executable,
// held in memory and rewritten in full on every info line, never longer than
// kMaxChars UTF-16 code units. Debug messages are formatted and dropped.
class TAppLogger {
public:
    static constexpr qsizetype kMaxChars = 0x40000;

    // fileName empty: the configuration folder, then the executable's name with ".log".
    explicit TAppLogger(const QString& fileName = {}, bool upgradeMark = false);

    void Info(const QString& message);
    void Debug(const QString& message) { Q_UNUSED(message); }
    // Writes the end-of-run line and saves what is unsaved, once. The log is final then:
    // later lines are dropped (the next run may already own the file).
    void finish(const QString& executablePath);

    const QString& fileName() const { return m_fileName; }
    QString content() const;

    // Drops whole lines from the front until content fits the limit.
    static void trim(QString& content, qsizetype limit = kMaxChars);

private:
    void load();
    void save();
    QString stamped(const QString& message) const;
    void append(const QString& line);  // m_lock held

    mutable QMutex m_lock;
    QString m_fileName;
    QString m_content;
    bool m_loaded = false;
    bool m_saved = true;
    bool m_upgradeMark = false;
    bool m_finished = false;
};

// The process's logger, created on first use.
TAppLogger& AppLog();
// At the end of the run, before the locks that let the next run start go: the end-of-run
// line (only if the logger was used). The logger stays for late callers, whose lines are
// dropped.
void finishAppLog();
// At the end of the run: the end-of-run line unless finishAppLog() wrote it (only if the
// logger was used), then release.
void releaseAppLog();

}  // namespace tessavo
