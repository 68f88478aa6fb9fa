#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessavo {

// Per-user settings: lines "name=value" in a UTF-8 file, read at creation and written
// back (sorted, CR LF after every line) at release or flush when something changed.
// Names compare without regard to letter case; the first occurrence counts.
//
// Under them, machine-wide defaults from a second file of the same form (the
// administrator's, see machineFileName): a name that the user's file has counts as the
// user's file gives it, a name only the machine file has counts as the machine file gives
// it. Passwords are never taken from the machine file (names containing "password", in
// any letter case, are dropped as it is read, and the log says so once). Only the user's
// file is ever written.
class TAppConfig {
public:
    // machineFile empty: no machine-wide defaults. A machine file that is missing is none;
    // one that cannot be read is logged and left out (it never stops the start).
    TAppConfig(const QString& fileName, bool autoSave, const QString& machineFile = {});
    ~TAppConfig();
    TAppConfig(const TAppConfig&) = delete;
    TAppConfig& operator=(const TAppConfig&) = delete;

    // The program's configuration file: the configuration folder, "Tessavo.cfg".
    static QString defaultFileName();
    // The machine-wide defaults: TESSAVO_MACHINE_CONFIG when that variable is set (empty:
    // none), else systemMachineFileName().
    static QString machineFileName();
    // The system's place for them: %ProgramData%\Quenlor\Tessavo\Tessavo.cfg on Windows,
    // /etc/xdg/Quenlor/Tessavo.cfg elsewhere. On Windows every user may create folders and
    // files in %ProgramData%, so a file there counts only when it and the two folders it
    // lies in (Quenlor, Tessavo) belong to BUILTIN\Administrators or SYSTEM (see
    // isMachineSettingsOwner); otherwise it is left out and the log says why.
    static QString systemMachineFileName();

    QString GetValue(const QString& name) const;
    void SetValue(const QString& name, const QString& value);
    // Writes the file now if anything changed; a failure is swallowed (and retried).
    void flush();

    // The user's file's lines (what is written).
    const QStringList& lines() const { return m_lines; }
    // The machine file's lines that count (the passwords left out).
    const QStringList& machineLines() const { return m_machineLines; }
    // The names of the machine file's passwords that were left out.
    const QStringList& ignoredMachineNames() const { return m_ignoredMachineNames; }
    bool isModified() const { return m_modified; }
    const QString& fileName() const { return m_fileName; }

private:
    void readMachineFile(const QString& machineFile);

    QString m_fileName;
    QStringList m_lines;
    QStringList m_machineLines;
    QStringList m_ignoredMachineNames;
    bool m_modified = false;
    bool m_autoSave;
};

// Whether a machine-wide defaults file or one of its folders with this owner (the bytes of
// its SID) can be trusted with every user's settings: owned by BUILTIN\Administrators or
// SYSTEM (what an administrator's elevated tools and deployment tools give what they make),
// nobody else. Empty (unknown): not trusted.
bool isMachineSettingsOwner(const QByteArray& ownerSid);

}  // namespace tessavo
