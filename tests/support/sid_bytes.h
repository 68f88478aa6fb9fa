#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <initializer_list>

namespace tessavo::testsupport {

// The bytes of a Windows SID of the NT authority (revision 1, authority 5, the
// sub-authorities little-endian), as GetLengthSid bytes from the SID's start: owners in
// the tables of the owner rules, on every system.
inline QByteArray ntSid(std::initializer_list<quint32> subAuthorities)
{
    QByteArray bytes;
    bytes += char(1);
    bytes += char(subAuthorities.size());
    bytes += QByteArray("\0\0\0\0\0\5", 6);
    for (quint32 s : subAuthorities)
        for (int shift = 0; shift < 32; shift += 8)
            bytes += char((s >> shift) & 0xff);
    return bytes;
}

}  // namespace tessavo::testsupport
