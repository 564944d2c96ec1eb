#include "FitTexts.h"

#include "InterfaceLanguage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

// Whether a layout places the widget: then the layout already gives it what its text needs.
bool placedByLayout(const QWidget& widget) {
    const QWidget* parent = widget.parentWidget();
    return parent != nullptr && parent->layout() != nullptr &&
           parent->layout()->indexOf(&widget) >= 0;
}

// How a widget grows sideways: away from the side its text keeps to.
Qt::Alignment horizontalAlignment(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        return label->alignment() & Qt::AlignHorizontal_Mask;
    }
    if (qobject_cast<const QPushButton*>(&widget) != nullptr) {
        return Qt::AlignHCenter;
    }
    return Qt::AlignLeft; // check boxes and radio buttons: the box, then the text
}

} // namespace

QSize textNeeds(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->text().isEmpty() || label->wordWrap()) {
            return {};
        }
        return label->sizeHint();
    }
    if (qobject_cast<const QCheckBox*>(&widget) != nullptr ||
        qobject_cast<const QRadioButton*>(&widget) != nullptr) {
        return static_cast<const QAbstractButton&>(widget).text().isEmpty() ? QSize()
                                                                            : widget.sizeHint();
    }
    if (const auto* button = qobject_cast<const QPushButton*>(&widget)) {
        if (button->text().isEmpty()) {
            return {};
        }
        // The style's own size for the text, without the least width that styles give every
        // button with text: a short text in a narrow button is whole.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
        const int frame =
            button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
        return {text.width() + margin + 2 * frame, text.height() + 2 * frame};
    }
    return {};
}

void fitEnglishTexts(QWidget& window) {
    if (!InterfaceLanguage::englishShown()) {
        return;
    }
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        const QSize needs = textNeeds(*widget);
        if (needs.isEmpty() || placedByLayout(*widget)) {
            continue;
        }
        QRect place = widget->geometry();
        if (place.height() < needs.height()) {
            const int grow = needs.height() - place.height();
            place.setTop(place.top() - grow / 2);
            place.setHeight(needs.height());
        }
        if (place.width() < needs.width()) {
            const int grow = needs.width() - place.width();
            const Qt::Alignment side = horizontalAlignment(*widget);
            if (side & Qt::AlignRight) {
                place.setLeft(place.left() - grow);
            } else if (side & Qt::AlignHCenter) {
                place.setLeft(place.left() - grow / 2);
                place.setWidth(needs.width());
            } else {
                place.setWidth(needs.width());
            }
        }
        widget->setGeometry(place);
    }
}
