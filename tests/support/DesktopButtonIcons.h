#pragma once
// Thread-safety: the GUI thread only.

#include <QProxyStyle>

// Makes the application's style put icons on the standard buttons of dialogs and message boxes
// (a green tick on OK), as some Linux desktops do; Qt's offscreen platform does not, so a test of
// buttons without icons installs this first to be able to fail.
class DesktopButtonIcons : public QProxyStyle {
public:
    DesktopButtonIcons();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

    // Sets it as the application's style.
    static void install();
};
