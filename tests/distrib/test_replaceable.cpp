// Whether the running executable can be replaced, on Windows: probed without renaming or
// changing it (checkReplaceable).
#include <gtest/gtest.h>

#include <windows.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "core/error.h"
#include "distrib/self_update.h"

using namespace tessavo;
using namespace tessavo::distrib;

namespace {

std::wstring nativeOf(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Hidden and system entries are listed too, so a leftover probe file cannot escape the comparison.
// Sorting by name makes two listings comparable with ==.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A file that cannot be opened reads as empty, which differs from the program's bytes and so fails
// the check.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(ReplaceableExecutable, IsProbedWithoutRenamingOrChangingIt)
{
    const QByteArray program("the program");
    const struct {
        const char* name;
        // Prepares the folder's executable; returns what is undone after the check.
        std::function<std::function<void()>(const QString& exe)> prepare;
        QString refusal;  // the start of the message, empty when accepted
    } cases[] = {
        {"an ordinary file", [](const QString&) { return std::function<void()>([] {}); }, {}},
        {"a probe name left behind by an older build",
         [](const QString& exe) {
             // The leftover must neither cause a refusal nor be cleaned up: it is already in the
             // listing taken before the check.
             QFile left(exe + QStringLiteral(".tessavo-probe"));
             EXPECT_TRUE(left.open(QIODevice::WriteOnly));
             return std::function<void()>([] {});
         },
         {}},
        {"a read-only file",
         [](const QString& exe) {
             const std::wstring native = nativeOf(exe);
             EXPECT_TRUE(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY));
             // The path is captured by value because this function outlives prepare. Clearing the
             // attribute lets the temporary folder be deleted, as Windows refuses to delete a
             // read-only file.
             return std::function<void()>(
                 [native] { SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL); });
         },
         QStringLiteral("程序文件“%1”是只读文件，不能被替换；请去掉它的只读属性后再升级")},
        {"a file that another process holds without sharing deletion",
         [](const QString& exe) {
             // Without FILE_SHARE_DELETE, a later open that asks for deletion fails with a sharing
             // violation, error 32. Sharing is checked per handle, so holding it in this same
             // process is enough.
             const HANDLE held = CreateFileW(nativeOf(exe).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             EXPECT_NE(held, INVALID_HANDLE_VALUE);
             return std::function<void()>([held] { CloseHandle(held); });
         },
         QStringLiteral("程序文件“%1”不能被替换（错误 32）")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("Tessavo.exe"));
        {
            // The block closes the file before the check; a handle still open here could itself
            // block the replacement and spoil the accepted cases.
            QFile file(exe);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(program);
        }
        // Runs before the snapshots, so what the case plants or changes belongs to the expected
        // state.
        const std::function<void()> undo = c.prepare(exe);
        const QStringList before = entriesOf(dir.path());
        const DWORD attributesBefore = GetFileAttributesW(nativeOf(exe).c_str());
        QString message;
        try {
            checkReplaceable(exe, 100);
        } catch (const Error& e) {
            message = e.message();
        }
        // Nothing new in the folder, nothing gone, the executable as it was.
        EXPECT_EQ(entriesOf(dir.path()), before);
        EXPECT_EQ(GetFileAttributesW(nativeOf(exe).c_str()), attributesBefore);
        // Comes after the attribute check, which must still see the case's own state, and before
        // the temporary folder is removed, which a held handle would prevent.
        undo();
        EXPECT_EQ(contentOf(exe), program);
        // The accepted cases expect no message at all; for the others the whole text must match,
        // with the path in native separators.
        if (c.refusal.isEmpty())
            EXPECT_EQ(message, QString());
        else
            EXPECT_EQ(message, c.refusal.arg(QDir::toNativeSeparators(exe)));
    }
}

// The program's own running image stays replaceable (as the replacer finds it once the
// program has ended): the open for deletion is not refused for a mapped executable.
TEST(ReplaceableExecutable, TheRunningExecutableIsReplaceable)
{
    // Room for the longest path Windows allows, 32767 characters and the terminator; a smaller
    // buffer would silently cut the path short.
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    ASSERT_GT(n, 0u);
    // The returned length leaves out the terminator, so exactly n characters are taken.
    const QString self = QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), n));
    const QString folder = QFileInfo(self).absolutePath();
    const QStringList before = entriesOf(folder);
    EXPECT_NO_THROW(checkReplaceable(self, 100));
    // This is the real folder of the test program, not a temporary one, so anything else that adds
    // or removes files there meanwhile would fail the comparison.
    EXPECT_EQ(entriesOf(folder), before);
    EXPECT_TRUE(QFileInfo::exists(self));
}
