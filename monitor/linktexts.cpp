// The link's state in words a user can act on, the same in the window's status line, on stderr and in the CLI.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/linktexts.h"

namespace es1wr {

QString LinkTexts::port(int32_t port, const QString& device) {
    return device.isEmpty() ? QStringLiteral("COM%1").arg(port)
                            : QStringLiteral("COM%1 \u2192 %2").arg(port).arg(device);
}

QString LinkTexts::problem(const LinkStatus& status) {
    using Code = LinkStatus::Code;
    const QString text = status.text.isEmpty() ? QStringLiteral("cannot be used") : status.text;
    switch (status.code) {
    case Code::Up:
    case Code::Unknown:
        return {};
    case Code::PermissionDenied:
        return text + QStringLiteral(" \u2014 add your user to the group dialout and log in again");
    case Code::InUse:
        return text + QStringLiteral(" \u2014 close the other program, or choose another port");
    case Code::NotFound:
        return text + QStringLiteral(" \u2014 plug the adapter in, or assign the port another device");
    case Code::HungUp:
        return text + QStringLiteral(" \u2014 waiting for the device to come back");
    case Code::NotSerial:
    case Code::Refused:
        return text + QStringLiteral(" \u2014 assign the port a serial device");
    case Code::NotOpened:
    case Code::BadSettings:
    case Code::OutputStalled:
    case Code::Other:
        break;
    }
    return text;
}

} // namespace es1wr
