// The threshold button's two clicks: open the TH/TL edits for typing, then confirm for the next poll.
#include "thresholdediting.h"

#include "editcolour.h"
#include "tag.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

QString withoutSpaces(const QString& text) {
    QString bare;
    for (QChar c : text)
        if (c != u' ')
            bare += c;
    return bare;
}

} // namespace

void TSetBtnClick(const SensorPanel& panel) {
    switch (Tag(panel.TSetBtn)) {
    case kEditIdle:
        SetTag(panel.TSetBtn, kEditing);
        panel.TSetBtn->setText(QStringLiteral("Set TH && TL"));
        panel.THWn->setText(withoutSpaces(panel.THWn->text()));
        panel.TLWn->setText(withoutSpaces(panel.TLWn->text()));
        EditColour::set(panel.THWn, EditColour::kEditing);
        EditColour::set(panel.TLWn, EditColour::kEditing);
        panel.THWn->setReadOnly(false);
        panel.TLWn->setReadOnly(false);
        panel.THWn->setFocus();
        break;
    case kEditing:
        SetTag(panel.TSetBtn, kWritePending);
        panel.TSetBtn->setText(QStringLiteral("Change TH && TL"));
        EditColour::set(panel.THWn, EditColour::kWindow);
        EditColour::set(panel.TLWn, EditColour::kWindow);
        panel.THWn->setReadOnly(true);
        panel.TLWn->setReadOnly(true);
        panel.TSetBtn->setEnabled(false);
        break;
    default: // a pending write waits for the poll cycle; its button is disabled
        break;
    }
}
