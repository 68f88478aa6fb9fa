#include "core/xlsx_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>
#include <utility>

#include "core/background_task.h"
#include "core/error.h"

namespace tessavo::xlsx {
namespace {

QByteArray nativeFileName(const QString& path)
{
#ifdef Q_OS_WIN
    return path.toUtf8();  // libxlsxwriter opens UTF-8 names with the wide-character API
#else
    return QFile::encodeName(path);
#endif
}

// Owns the libxlsxwriter workbook until it is closed (written) or dropped.
class Workbook {
public:
    Workbook(const QByteArray& fileName, const WorkbookOptions& options)
    {
        lxw_workbook_options lxwOptions{};
        lxwOptions.constant_memory = options.constantMemory ? LXW_TRUE : LXW_FALSE;
        m_wb = made(workbook_new_opt(fileName.constData(), &lxwOptions));
    }
    ~Workbook()
    {
        if (m_wb)
            lxw_workbook_free(m_wb);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    lxw_workbook* get() const { return m_wb; }

    // Writes the file; the workbook is released whatever the outcome.
    void close()
    {
        lxw_workbook* wb = m_wb;
        m_wb = nullptr;
        check(workbook_close(wb));
    }

private:
    lxw_workbook* m_wb = nullptr;
};

// Removes a file when it goes out of scope.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(QString path) : m_path(std::move(path)) {}
    ~RemovedAtEnd() { QFile::remove(m_path); }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    QString m_path;
};

// Moves the finished workbook into the target through a save file, which replaces the
// target only on commit.
void copyInto(const QString& source, QSaveFile& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(fileError(source, in.errorString()));
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (target.write(chunk) != chunk.size())
            throw Error(fileError(target.fileName(), target.errorString()));
    }
    if (in.error() != QFileDevice::NoError)
        throw Error(fileError(source, in.errorString()));
    if (!target.commit())
        throw Error(fileError(target.fileName(), target.errorString()));
}

}  // namespace

void check(lxw_error err)
{
    if (err != LXW_NO_ERROR)
        throw Error(QString::fromUtf8(lxw_strerror(err)));
}

QString fileError(const QString& path, const QString& detail)
{
    return QStringLiteral("无法保存文件“%1”：%2").arg(QDir::toNativeSeparators(path), detail);
}

void saveWorkbook(const QString& path, const WorkbookOptions& options,
                  const std::function<void(lxw_workbook*)>& fill, const TaskControl* control)
{
    // Opened first so that an unwritable target fails before any work is done.
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly))
        throw Error(fileError(path, target.errorString()));

    // libxlsxwriter opens the scratch file by name itself, exclusively on Windows: the
    // QTemporaryFile only reserves the name and lets go of the file (its close() would keep
    // the handle open), and a guard removes it at the end.
    QString scratchName;
    {
        QTemporaryFile scratch(QDir::temp().filePath(QStringLiteral("tessavo-export-XXXXXX.xlsx")));
        if (!scratch.open())
            throw Error(fileError(scratch.fileTemplate(), scratch.errorString()));
        scratch.setAutoRemove(false);
        scratchName = scratch.fileName();
    }
    const RemovedAtEnd removeScratch(scratchName);

    try {
        Workbook workbook(nativeFileName(scratchName), options);
        fill(workbook.get());
        workbook.close();
    } catch (const Error& e) {
        throw Error(fileError(path, e.message()));
    }

    if (control)
        control->throwIfCancelled();
    copyInto(scratchName, target);
}

}  // namespace tessavo::xlsx
