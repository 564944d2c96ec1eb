#pragma once
// Thread-safety: main (GUI) thread only, like every window.

#include <QDialog>

#include <memory>

namespace Ui {
class TBaseItemsFrm;
}

// The settings dialog: shows BaseItemsOption as it is in memory, and on confirmation takes the
// boxes over and saves Option.ini.
class TBaseItemsFrm : public QDialog {
    Q_OBJECT

public:
    explicit TBaseItemsFrm(QWidget* parent = nullptr);
    ~TBaseItemsFrm() override;

    TBaseItemsFrm(const TBaseItemsFrm&) = delete;
    TBaseItemsFrm& operator=(const TBaseItemsFrm&) = delete;

private:
    void FormCreate();
    void btnOKClick();
    void btnCancelClick();

    void showError(const QString& text);

    std::unique_ptr<Ui::TBaseItemsFrm> ui;
};
