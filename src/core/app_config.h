#pragma once

#include <QString>
#include <QStringList>

namespace tessavo {

// Per-user settings: lines "name=value" in a UTF-8 file, read at creation and written
// back (sorted, CR LF after every line) at release or flush when something changed.
// Names compare without regard to letter case; the first occurrence counts.
class TAppConfig {
public:
    TAppConfig(const QString& fileName, bool autoSave);
    ~TAppConfig();
    TAppConfig(const TAppConfig&) = delete;
    TAppConfig& operator=(const TAppConfig&) = delete;

    // The program's configuration file: the configuration folder, "Tessavo.cfg".
    static QString defaultFileName();

    QString GetValue(const QString& name) const;
    void SetValue(const QString& name, const QString& value);
    // Writes the file now if anything changed; a failure is swallowed (and retried).
    void flush();

    const QStringList& lines() const { return m_lines; }
    bool isModified() const { return m_modified; }
    const QString& fileName() const { return m_fileName; }

private:
    qsizetype indexOf(const QString& name) const;

    QString m_fileName;
    QStringList m_lines;
    bool m_modified = false;
    bool m_autoSave;
};

}  // namespace tessavo
