// The small integer that a control carries for the program (its "Tag"), kept as a dynamic property.
#pragma once

#include <QObject>
#include <QVariant>

inline int Tag(const QObject* control) {
    return control->property("Tag").toInt();
}
inline void SetTag(QObject* control, int value) {
    control->setProperty("Tag", value);
}
