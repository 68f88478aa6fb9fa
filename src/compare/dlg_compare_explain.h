#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TdlgCompareExplain;
}

namespace tessavo::compare {

// "断线对比说明": the comparison rules in words, shown from the comparison page.
class TdlgCompareExplain : public QDialog {
    Q_OBJECT
public:
    explicit TdlgCompareExplain(QWidget* parent = nullptr);
    ~TdlgCompareExplain() override;

private:
    std::unique_ptr<Ui::TdlgCompareExplain> ui;
};

}  // namespace tessavo::compare
