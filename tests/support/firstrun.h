// Window tests start as a first run: settings kept where tests keep them, and nothing remembered there.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "app/windowsettings.h"

#include <QStandardPaths>

inline void startAsFirstRun() {
    QStandardPaths::setTestModeEnabled(true);
    es1wr::WindowSettings::store().clear();
}
