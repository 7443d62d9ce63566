// Everything of the main window that the poll cycle reads or sets.
#pragma once

#include "sensorpanel.h"

#include <array>

class QComboBox;
class QLabel;
class QTimer;

struct MonitorView {
    QTimer* CommTmr = nullptr;
    QComboBox* NameSel = nullptr;
    QLabel* FwTitLb = nullptr;
    QLabel* FwrLb = nullptr;
    // Hidden holders of the alarm pictures.
    QLabel* AlmOnImg = nullptr;
    QLabel* AlmOffImg = nullptr;
    QLabel* NoAlmImg = nullptr;
    std::array<SensorPanel, 2> panel; // channel 0 (Sens1Grp), channel 1 (Sens2Grp)
};
