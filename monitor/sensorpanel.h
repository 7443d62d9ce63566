// The controls of one sensor panel, as the poll cycle, the display and threshold editing reach them.
#pragma once

class QLabel;
class QLineEdit;
class QPushButton;

struct SensorPanel {
    QLabel* RomCdLb = nullptr;
    QLabel* RomCdWn = nullptr; // static text with a sunken frame
    QLabel* TempLb = nullptr;
    QLabel* TempWn = nullptr; // static text with a sunken frame
    QLabel* AlmLb = nullptr;
    QLabel* AlmImg = nullptr; // its "Tag" property: 0 alarm-off picture, 1 alarm-on picture, 2 empty
    QLabel* THLb = nullptr;
    QLineEdit* THWn = nullptr;
    QLabel* TLLb = nullptr;
    QLineEdit* TLWn = nullptr;
    QPushButton* TSetBtn = nullptr; // its "Tag" property holds the ThresholdEditState
};
