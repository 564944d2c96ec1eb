/*
 * Main window of the tool: it centres itself on the primary screen and opens the settings dialog
 * or the clearing dialog, modally, from its two menu actions.
 */
#include "UpkeeperUnit.h"

#include "ui_UpkeeperUnit.h"

#include "MessageMDBUnit.h"
#include "SetBaseItemsUnit.h"
#include "gui/FitTexts.h"

#include <QGuiApplication>
#include <QScreen>

TToolFrm::TToolFrm(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TToolFrm>()) {
    ui->setupUi(this);
    // With no primary screen the window keeps the position Qt gave it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    connect(ui->mniSetBaseItems, &QAction::triggered, this, &TToolFrm::mniSetBaseItemsClick);
    connect(ui->mniMDBClear, &QAction::triggered, this, &TToolFrm::mniMDBClearClick);
    fitEnglishTexts(*this);
}

TToolFrm::~TToolFrm() = default;

void TToolFrm::mniSetBaseItemsClick() {
    // exec blocks until the dialog closes, so the dialog on the stack is destroyed on return.
    TBaseItemsFrm form(this);
    form.exec();
}

void TToolFrm::mniMDBClearClick() {
    TMDBClearFrm form(this);
    form.exec();
}
