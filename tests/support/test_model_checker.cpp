// The model checker used by the model tests reports what it finds as test failures.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractListModel>

#include "support/model_checker.h"

namespace {

// Announces a row that it never adds.
class LyingModel : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    void announceRow()
    {
        beginInsertRows({}, 2, 2);
        endInsertRows();
    }
};

TEST(ModelChecker, AnInconsistentSignalFailsTheTest)
{
    LyingModel model;
    tessavo::testsupport::ModelChecker checker(&model);
    EXPECT_NONFATAL_FAILURE(model.announceRow(), "model check");
}

}  // namespace
