#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TdlgCompareExplain;
}

namespace tessavo::ui::compare {

// "断线对比说明": the comparison rules in words, shown from the comparison page. It opens
// as large as its text needs at the font it is shown in (within the screen; the text
// scrolls beyond that), centred on the screen, and can be resized.
class TdlgCompareExplain : public QDialog {
    Q_OBJECT
public:
    explicit TdlgCompareExplain(QWidget* parent = nullptr);
    ~TdlgCompareExplain() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitToText();

    std::unique_ptr<Ui::TdlgCompareExplain> ui;
    bool m_fitted = false;
};

}  // namespace tessavo::ui::compare
