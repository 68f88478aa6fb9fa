#pragma once

#include "core/error.h"

namespace tessavo {

namespace db {

// A database failure; the message is the server's (or the client library's) own text.
class DbError : public Error {
public:
    DbError(const QString& message, unsigned code) : Error(message), m_code(code) {}
    unsigned code() const noexcept { return m_code; }

private:
    unsigned m_code;
};

}  // namespace db
}  // namespace tessavo
