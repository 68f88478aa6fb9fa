#include "core/user_account.h"

#ifdef Q_OS_WIN
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <vector>

#include "core/private_dir.h"
#else
#include <unistd.h>
#endif

namespace tessavo {

#ifdef Q_OS_WIN

QString currentUserKey()
{
    HANDLE token = nullptr;
    QString key;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        wchar_t* text = nullptr;
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            key = QString::fromWCharArray(text);
            LocalFree(text);
        }
        CloseHandle(token);
    }
    // Without a token the profile's name still tells this user apart on this machine.
    return key.isEmpty() ? systemUserName() : key;
}

#else

QString currentUserKey()
{
    return QString::number(::geteuid());
}

#endif

}  // namespace tessavo
