// The console tools' output in a Windows console: a Chinese Windows' console reads bytes in
// its code page (GBK, 936), so the tools' messages must reach it as characters, and standard
// output is read as UTF-8 while a tool runs. Each test gives the process a console of its own
// and reads back what the console shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <QString>
#include <algorithm>
#include <cstdio>

#include "core/console.h"

using namespace tessavo;

namespace {

// For its lifetime the C runtime's stream writes to the console, as a tool started there
// does; then to where it wrote before.
class StreamOnConsole {
public:
    explicit StreamOnConsole(FILE* stream) : m_stream(stream), m_fd(_fileno(stream))
    {
        std::fflush(m_stream);
        m_saved = _dup(m_fd);
        // Read and write access, as the standard handles of a console program have.
        const HANDLE screen =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        const int console = _open_osfhandle(reinterpret_cast<intptr_t>(screen), _O_BINARY);
        _dup2(console, m_fd);
        _close(console);
    }
    ~StreamOnConsole()
    {
        std::fflush(m_stream);
        _dup2(m_saved, m_fd);
        _close(m_saved);
    }
    StreamOnConsole(const StreamOnConsole&) = delete;
    StreamOnConsole& operator=(const StreamOnConsole&) = delete;

private:
    FILE* m_stream;
    int m_fd;
    int m_saved = -1;
};

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreeConsole();
        ASSERT_TRUE(AllocConsole());
        // Under wine a console needs a display to live in (scripts/test-windows gives one).
        if (GetConsoleOutputCP() == 0)
            GTEST_SKIP() << "no console could be made (wine without a display)";
        m_screen =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_screen, INVALID_HANDLE_VALUE);
    }

    void TearDown() override
    {
        if (m_screen != INVALID_HANDLE_VALUE)
            CloseHandle(m_screen);
        FreeConsole();
    }

    void clearScreen()
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ASSERT_TRUE(GetConsoleScreenBufferInfo(m_screen, &info));
        DWORD done = 0;
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        FillConsoleOutputCharacterW(m_screen, L' ', cells, COORD{0, 0}, &done);
        SetConsoleCursorPosition(m_screen, COORD{0, 0});
    }

    // Bytes as console::writeOut writes them (the C runtime's stream in binary mode).
    void writeBytes(const QByteArray& bytes)
    {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(m_screen, bytes.constData(), static_cast<DWORD>(bytes.size()),
                              &written, nullptr));
    }

    // The text of a screen line, without the blanks at its end. Windows' console may report
    // a full-width character in both of its cells (wine's reports it once): two equal
    // full-width characters in a row read as one (the texts written here have no such pair).
    QString screenLine(short row)
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(m_screen, &info);
        wchar_t cells[1000] = {};
        DWORD read = 0;
        ReadConsoleOutputCharacterW(m_screen, cells, std::min<DWORD>(info.dwSize.X, 1000),
                                    COORD{0, row}, &read);
        QString line;
        for (DWORD i = 0; i < read; ++i)
            if (cells[i] < 0x1100 || line.isEmpty() || line.back() != QChar(cells[i]))
                line.append(QChar(cells[i]));
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        return line;
    }

    HANDLE m_screen = INVALID_HANDLE_VALUE;
};

}  // namespace

TEST_F(ConsoleTest, MessagesShowTheirCharactersWhateverTheCodePage)
{
    const QString message = QStringLiteral("对比失败：与数据库 newcrm 的连接中断");
    for (const UINT codePage : {936u, 437u, 65001u}) {
        SCOPED_TRACE(codePage);
        ASSERT_TRUE(SetConsoleOutputCP(codePage));
        clearScreen();
        {
            const StreamOnConsole err(stderr);
            console::writeErr(message + QStringLiteral("\n第二行\n"));
        }
        EXPECT_EQ(screenLine(0), message);
        EXPECT_EQ(screenLine(1), QStringLiteral("第二行"));
        EXPECT_EQ(GetConsoleOutputCP(), codePage);  // a message changes nothing
    }
}

TEST_F(ConsoleTest, StandardOutputIsReadAsUtf8WhileAToolRuns)
{
    const QString row = QStringLiteral("12L08S08,,2024-03-01 11:00,,漏判,,,");
    const QByteArray csv = (row + QLatin1Char('\n')).toUtf8();
    ASSERT_TRUE(SetConsoleOutputCP(936));
    clearScreen();
    {
        const console::Utf8ConsoleOutput utf8;
        EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
        writeBytes(csv);
        EXPECT_EQ(screenLine(0), row);
    }
    // The console's own code page again when the tool ends.
    EXPECT_EQ(GetConsoleOutputCP(), 936u);
    // In that code page the same bytes would not have read right: what the guard is for.
    clearScreen();
    writeBytes(csv);
    EXPECT_NE(screenLine(0), row);
}
