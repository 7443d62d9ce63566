// LinkPort over the real serial link library (liblnkio.so).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linkport.h"

#include <QString>

#include <mutex>

namespace es1wr {

class LnkioPort final : public LinkPort {
public:
    void LinkOpen(int32_t port, int32_t baud, int32_t mode) override;
    void LinkExchange(int32_t slave, uint8_t* buf) override;
    int32_t LinkGetRelease() override;
    int32_t LinkGetByte() override;
    void LinkPutByte(int32_t b) override;
    void putBytes(std::span<const uint8_t> bytes) override;
    bool setDevice(int32_t port, const QString& path) override;
    void waitReadable(std::chrono::microseconds timeout) override;
    LinkStatus status(int32_t port) override;

private:
    std::mutex m_notesMutex;
    QString m_loggedNotes; // how the line is driven, as last logged
};

} // namespace es1wr
