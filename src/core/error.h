#pragma once

#include <QString>
#include <stdexcept>

namespace tessavo {

// An error whose message is meant for the user (it is what the error box shows).
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The message of any error for the user: our own errors carry it as it was made, the
// texts of other exceptions are UTF-8 (never the system's 8-bit code page, which is
// not UTF-8 on Chinese Windows).
inline QString errorMessage(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Error*>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}

}  // namespace tessavo
