#pragma once
// Thread-safety: the window thread only, like every window.

#include <QDialog>

#include <memory>

namespace Ui {
class TOptionForm;
}

// The encoder options: port, lock version, card type and hotel identifier of Option. OK changes
// Option in memory and saves Option.ini; Cancel and Esc leave both as they were.
class TOptionForm : public QDialog {
    Q_OBJECT

public:
    explicit TOptionForm(QWidget* parent = nullptr);
    ~TOptionForm() override;
    TOptionForm(const TOptionForm&) = delete;
    TOptionForm& operator=(const TOptionForm&) = delete;

    // What the encoder driver's ShowOption opens: a dialog without an owner, shown modally and
    // destroyed when it closes.
    static void Execute();

private:
    void FormCreate();
    void OKBtnClick();
    void CancelBtnClick();

    std::unique_ptr<Ui::TOptionForm> ui;
};
