#include "widgets/AboutBox.h"

#include "widgets/LightPalette.h"

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QWidget>

void ShowAboutBox(QWidget *parent, const QString &strName, const QString &strVersion, const QString &strYear)
{
    const QString copyright = QObject::tr("Copyright (C) %1. All rights reserved.").arg(strYear);
    const QString version = QObject::tr("Version");
    // One multi-argument arg() fills all four markers at once; successive
    // single-argument calls would treat a "%2" inside the name (or any other
    // value) as a marker of its own and fill it with the next value.
    const QString text = QStringLiteral("<H3>%1 %2 %3</H3><p>%4").arg(strName, version, strVersion, copyright);
    if (parent)
        parent->setStyleSheet(QStringLiteral("QMessageBox { font-size: 10pt }"));
    // On a dark desktop the box would draw the style sheet's dark text on the
    // desktop's dark background.
    const QPalette palette = QApplication::palette();
    const QPalette light = LightPalette(palette, QApplication::style());
    if (light != palette)
        QApplication::setPalette(light, "QMessageBox");
    QMessageBox::about(parent, strName, text);
}
