// Who may own a private folder (isOwnFolderOwner, the rule behind ensurePrivateFolder on
// Windows), and on Windows the owner and access list that a private folder gets.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <iostream>
#include <vector>

#include "core/error.h"
#include "core/private_dir.h"
#include "core/windows_version.h"
#include "support/sid_bytes.h"

#ifdef _WIN32
// windows.h first: the others need its declarations.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

using namespace tessavo;

using testsupport::ntSid;

TEST(FolderOwner, TheUserTheTokensDefaultOwnerOrTheAdministratorsOfAnAdministrator)
{
    const QByteArray user = ntSid({21, 1111, 2222, 3333, 1001});
    const QByteArray otherUser = ntSid({21, 1111, 2222, 3333, 1002});
    const QByteArray administrators = ntSid({32, 544});
    const QByteArray users = ntSid({32, 545});
    const struct {
        const char* name;
        QByteArray owner;
        QByteArray tokenOwner;      // what the token gives to new objects
        QByteArray administrators;  // the group when the token holds it (also deny-only)
        bool accepted;
    } cases[] = {
        {"the user, ordinary token", user, user, {}, true},
        {"the user, elevated token", user, administrators, administrators, true},
        {"Administrators, elevated token (or UAC off)", administrators, administrators,
         administrators, true},
        {"Administrators, a standard user's token", administrators, user, {}, false},
        {"Administrators, an administrator's ordinary token (an earlier elevated run's folder)",
         administrators, user, administrators, true},
        {"another user, ordinary token", otherUser, user, {}, false},
        {"another user, an administrator's ordinary token", otherUser, user, administrators, false},
        {"another user, elevated token", otherUser, administrators, administrators, false},
        {"the Users group, elevated token", users, administrators, administrators, false},
        {"no owner read", QByteArray(), user, {}, false},
        {"no owner read, an administrator's token", QByteArray(), user, administrators, false},
        {"no owner read, no token owner read", QByteArray(), QByteArray(), {}, false},
        {"the user, no token owner read", user, QByteArray(), {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isOwnFolderOwner(c.owner, user, c.tokenOwner, c.administrators), c.accepted);
    }
}

#ifdef _WIN32

namespace {

QByteArray bytesOf(PSID sid)
{
    return QByteArray(static_cast<const char*>(sid), static_cast<qsizetype>(GetLengthSid(sid)));
}

QByteArray tokenSid(TOKEN_INFORMATION_CLASS kind)
{
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    QByteArray buffer(4096, '\0');
    DWORD size = 0;
    EXPECT_TRUE(
        GetTokenInformation(token, kind, buffer.data(), static_cast<DWORD>(buffer.size()), &size));
    CloseHandle(token);
    const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                       : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    return bytesOf(sid);
}

QByteArray wellKnown(WELL_KNOWN_SID_TYPE type)
{
    QByteArray sid(SECURITY_MAX_SID_SIZE, '\0');
    DWORD size = SECURITY_MAX_SID_SIZE;
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
    sid.truncate(size);
    return sid;
}

std::wstring nativeOf(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QByteArray ownerOf(const QString& path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(
        GetNamedSecurityInfoW(nativeOf(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                              &owner, nullptr, nullptr, nullptr, &sd),
        DWORD(ERROR_SUCCESS));
    const QByteArray bytes = owner ? bytesOf(owner) : QByteArray();
    LocalFree(sd);
    return bytes;
}

bool setOwner(const QString& path, QByteArray owner)
{
    return SetNamedSecurityInfoW(const_cast<LPWSTR>(nativeOf(path).c_str()), SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION, owner.data(), nullptr, nullptr,
                                 nullptr) == ERROR_SUCCESS;
}

struct Entry {
    QByteArray sid;
    ACCESS_MASK mask;
    BYTE flags;
};

// The folder's access list: whether it is protected from inheritance, and its entries
// (allowing ones only; anything else fails the test).
std::vector<Entry> accessListOf(const QString& path, bool* isProtected)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(
        GetNamedSecurityInfoW(nativeOf(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &sd),
        DWORD(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    *isProtected = (control & SE_DACL_PROTECTED) != 0;
    std::vector<Entry> entries;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        EXPECT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        entries.push_back({bytesOf(&allowed->SidStart), allowed->Mask, allowed->Header.AceFlags});
    }
    LocalFree(sd);
    return entries;
}

QString sidText(const QByteArray& sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<char*>(sid.constData()), &text))
        return QStringLiteral("?");
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

}  // namespace

// A folder made here belongs to the user (not to the token's default owner) and lets the
// user, SYSTEM and the Administrators in with full control, nobody else, with nothing
// inherited from above; everything made inside inherits that.
TEST(FolderOwner, AFolderMadeHereIsTheUsersWithSystemAndAdministrators)
{
    if (runningUnderWine())
        GTEST_SKIP() << "wine keeps no owner and no access list for files: it accepts them and "
                        "reports ones made from the Unix mode";
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("private/run"));
    ASSERT_NO_THROW(ensurePrivateFolder(folder));
    const QByteArray user = tokenSid(TokenUser);
    EXPECT_EQ(sidText(ownerOf(folder)), sidText(user));

    bool isProtected = false;
    const std::vector<Entry> entries = accessListOf(folder, &isProtected);
    EXPECT_TRUE(isProtected);
    QStringList seen;
    for (const Entry& e : entries) {
        seen << sidText(e.sid);
        // GENERIC_ALL on a folder is stored as the file rights it maps to.
        EXPECT_TRUE(e.mask == FILE_ALL_ACCESS || e.mask == GENERIC_ALL) << std::hex << e.mask;
        EXPECT_EQ(e.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_FALSE(e.flags & INHERITED_ACE);
    }
    seen.sort();
    QStringList expected{sidText(user), sidText(wellKnown(WinLocalSystemSid)),
                         sidText(wellKnown(WinBuiltinAdministratorsSid))};
    expected.sort();
    EXPECT_EQ(seen, expected);

    // Checked again, it stays as it is.
    ASSERT_NO_THROW(ensurePrivateFolder(folder));
    EXPECT_EQ(sidText(ownerOf(folder)), sidText(user));
}

// An existing folder: the user's, or the token's default owner's (an elevated run made it;
// then it is given to the user), is taken; any other owner's is refused and left as it is.
TEST(FolderOwner, AnExistingFolderOfAnotherOwnerIsRefusedAndLeftAlone)
{
    const QByteArray user = tokenSid(TokenUser);
    const QByteArray tokenOwner = tokenSid(TokenOwner);
    std::cout << "token user " << sidText(user).toStdString() << ", default owner "
              << sidText(tokenOwner).toStdString() << std::endl;
    const struct {
        const char* name;
        QByteArray owner;
        bool accepted;
    } cases[] = {
        {"the user's", user, true},
        {"the token's default owner's", tokenOwner, true},
        {"the Users group's", wellKnown(WinBuiltinUsersSid), false},
        {"the Guests group's", wellKnown(WinBuiltinGuestsSid), false},
    };
    if (runningUnderWine())
        GTEST_SKIP() << "wine keeps no owner for files: it accepts one and reports the Unix "
                        "owner's";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(folder));
        if (!setOwner(folder, c.owner) || ownerOf(folder) != c.owner) {
            // Only some owners may be given away without a privilege (wine allows any).
            std::cout << "  the owner cannot be set to " << sidText(c.owner).toStdString()
                      << " here: the row checks nothing" << std::endl;
            continue;
        }
        bool protectedBefore = false;
        const size_t entriesBefore = accessListOf(folder, &protectedBefore).size();
        QString message;
        try {
            ensurePrivateFolder(folder);
        } catch (const Error& e) {
            message = e.message();
        }
        if (c.accepted) {
            EXPECT_EQ(message, QString());
            EXPECT_EQ(sidText(ownerOf(folder)), sidText(user));  // given to the user
        } else {
            EXPECT_EQ(message,
                      QStringLiteral("文件夹 %1 不是当前用户的私有文件夹：它属于另一个用户")
                          .arg(QDir::toNativeSeparators(folder)));
            EXPECT_EQ(ownerOf(folder), c.owner);
            bool protectedAfter = false;
            EXPECT_EQ(accessListOf(folder, &protectedAfter).size(), entriesBefore);
            EXPECT_EQ(protectedAfter, protectedBefore);
        }
    }
}

#endif
