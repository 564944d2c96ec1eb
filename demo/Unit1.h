#pragma once
// Thread-safety: main (GUI) thread only, like every window.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QLineEdit;

namespace Ui {
class TForm1;
}

// The demo's one window: every argument of the encoder library is typed into a field, and each
// button makes the library calls of one card operation directly.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

private:
    void FormCreate();
    void Button1Click(); // 获取端口
    void Button2Click(); // 关闭串口
    void Button4Click(); // 读客人卡
    void Button5Click(); // 清客人卡
    void Button6Click(); // 退出
    void Button7Click(); // 写客人卡

    // The field's text as a 32-bit integer; on a bad text the conversion error is shown and
    // nothing is returned, so that the caller stops its remaining steps.
    std::optional<int32_t> fieldToInt(const QLineEdit* field);

    void showMessage(const QString& text);
    void showErrorCode(int32_t code);
    void showConversionError(const QString& text);

    std::unique_ptr<Ui::TForm1> ui;
};
