#pragma once
// Thread-safety: main (GUI) thread only, like every window.

#include <QMainWindow>

#include <memory>

namespace Ui {
class TToolFrm;
}

// The tool's main window: nothing but a menu with the settings and the clearing commands.
class TToolFrm : public QMainWindow {
    Q_OBJECT

public:
    explicit TToolFrm(QWidget* parent = nullptr);
    ~TToolFrm() override;

    TToolFrm(const TToolFrm&) = delete;
    TToolFrm& operator=(const TToolFrm&) = delete;

private:
    void mniSetBaseItemsClick();
    void mniMDBClearClick();

    std::unique_ptr<Ui::TToolFrm> ui;
};
