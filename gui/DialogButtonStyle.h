#pragma once
// Thread-safety: the GUI thread only, like every style.

#include <QProxyStyle>

// The application's style with one change: the standard buttons of message boxes and dialog
// button boxes carry no icons (no green tick on OK), as the front desk expects of its dialogs.
class DialogButtonStyle : public QProxyStyle {
    Q_OBJECT

public:
    // Takes ownership of the style it changes.
    explicit DialogButtonStyle(QStyle* base);

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

    // Puts this style in front of (a fresh copy of) the application's style, once per
    // application.
    static void install();
};
