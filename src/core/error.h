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

}  // namespace tessavo
