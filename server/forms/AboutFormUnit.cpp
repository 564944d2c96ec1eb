#include "AboutFormUnit.h"

#include "gui/FitTexts.h"
#include "ui_AboutFormUnit.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <array>
#include <cmath>

namespace {

// The product's picture: a chain of four interlocking rings on a night-blue ground, each ring
// passing over its lower neighbour on the right and under it on the left.
QPixmap ringsPicture() {
    constexpr int Width = 132;
    constexpr int Height = 238;
    constexpr double CentreX = Width / 2.0;
    constexpr double Radius = 30;
    constexpr double Spacing = 46;
    constexpr double FirstY = 49;
    const std::array<QColor, 4> colours = {QColor(0x2f, 0x80, 0xed), QColor(0xf2, 0xb7, 0x2c),
                                           QColor(0x27, 0xae, 0x60), QColor(0xeb, 0x57, 0x57)};

    QPixmap picture(Width, Height);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient ground(0, 0, 0, Height);
    ground.setColorAt(0, QColor(0x1d, 0x35, 0x57));
    ground.setColorAt(1, QColor(0x0b, 0x13, 0x2b));
    painter.fillRect(picture.rect(), ground);

    const auto centre = [&](size_t i) { return QPointF(CentreX, FirstY + Spacing * i); };
    // A dark rim under the coloured band keeps the crossings readable.
    const auto drawRing = [&](size_t i) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colours[i].darker(220), 12));
        painter.drawEllipse(centre(i), Radius, Radius);
        painter.setPen(QPen(colours[i], 9));
        painter.drawEllipse(centre(i), Radius, Radius);
        painter.setPen(QPen(colours[i].lighter(150), 2));
        painter.drawArc(QRectF(centre(i) - QPointF(Radius - 2, Radius - 2),
                               QSizeF(2 * (Radius - 2), 2 * (Radius - 2))),
                        100 * 16, 70 * 16);
    };

    for (size_t i = 0; i < colours.size(); ++i) {
        drawRing(i);
    }
    // Where two rings cross on the right, the upper ring is drawn again on top.
    const double crossingDx = std::sqrt(Radius * Radius - (Spacing / 2) * (Spacing / 2));
    for (size_t i = 0; i + 1 < colours.size(); ++i) {
        const QPointF crossing = centre(i) + QPointF(crossingDx, Spacing / 2);
        painter.save();
        painter.setClipRect(QRectF(crossing - QPointF(10, 10), QSizeF(20, 20)));
        drawRing(i);
        painter.restore();
    }
    return picture;
}

} // namespace

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent), ui(new Ui::TAboutForm) {
    ui->setupUi(this);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
    ui->Image1->setPixmap(ringsPicture());
    ui->Image1->resize(ui->Image1->pixmap().size());
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    FormCreate();
    fitEnglishTexts(*this);
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::Execute() {
    TAboutForm form;
    form.exec();
}

void TAboutForm::FormCreate() {
    setWindowTitle(tr("关于 KelvoVantix门锁接口"));
    ui->lblAppTitle->setText(tr("KelvoVantix门锁接口"));
    ui->lblVersion->setText(tr("版本 1.0.0.0"));
    ui->lblCopyright->setText(tr("版权所有 (C) 2024 KelvoVantix"));
    ui->lblCompany->setText(tr("KelvoVantix 酒店智能门锁系统有限公司"));
    // Each label takes the size of its text.
    for (QLabel* label : {ui->lblAppTitle, ui->lblVersion, ui->lblCopyright, ui->lblCompany}) {
        label->adjustSize();
    }
}
