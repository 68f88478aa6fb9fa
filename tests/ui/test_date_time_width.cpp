// The date-time pickers are wide enough for their whole text in any font and style.
#include <gtest/gtest.h>

#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <memory>

#include "ui/date_time_width.h"

namespace {

struct PickerCase {
    const char* style;
    bool calendarPopup;
    int pixelSize;
};

// GoogleTest finds this by argument type and uses it to describe the parameter of a failing case,
// for example "Fusion with calendar 12px".
void PrintTo(const PickerCase& c, std::ostream* os)
{
    *os << c.style << (c.calendarPopup ? " with calendar" : " with spin buttons") << ' '
        << c.pixelSize << "px";
}

// The text is cut when the picker's inner line edit has less room than the text needs
// (QLineEdit keeps 2 px on either side of it).
int roomForText(const QDateTimeEdit& edit)
{
    const auto* line = edit.findChild<QLineEdit*>();
    const QMargins margins = line->textMargins();
    // With a contents width of 120 and no text margins, 120 - 4 leaves 116 px for the text.
    return line->contentsRect().width() - margins.left() - margins.right() - 2 * 2;
}

int textWidth(const QDateTimeEdit& edit)
{
    return QFontMetrics(edit.font()).horizontalAdvance(edit.text());
}

class DateTimeWidthTest : public ::testing::TestWithParam<PickerCase> {
protected:
    void SetUp() override
    {
        const PickerCase& c = GetParam();
        // The factory returns null for a style it does not know; the assertion then ends SetUp and
        // the test body is not run.
        m_style.reset(QStyleFactory::create(QString::fromLatin1(c.style)));
        ASSERT_TRUE(m_style);
        auto* layout = new QHBoxLayout(&m_host);
        m_edit = new QDateTimeEdit(QDateTime(QDate(2026, 12, 14), QTime(8, 0)));
        layout->addWidget(m_edit);
        // The stretch takes up spare width, so the picker is not widened just to fill the host.
        layout->addStretch();
        // setStyle does not take ownership, so m_style has to keep the style alive.
        m_edit->setStyle(m_style.get());
        m_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        m_edit->setCalendarPopup(c.calendarPopup);
        setPixelSize(c.pixelSize);
    }

    void setPixelSize(int pixels)
    {
        QFont font = m_edit->font();
        font.setPixelSize(pixels);
        m_edit->setFont(font);
    }

    // Lays the picker out at the narrowest its layout allows.
    void layOutNarrowest()
    {
        m_host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_host));
        // A width of 1 is below what the layout permits, so the window stops at the layout's
        // minimum, which is where a too narrow picker would cut its text.
        m_host.resize(1, m_host.height());
        QCoreApplication::processEvents();
        m_host.layout()->activate();
    }

    // Declared before m_host so that it is destroyed after it: the picker, a child of the host,
    // uses this style until it is deleted.
    std::unique_ptr<QStyle> m_style;
    QWidget m_host;
    QDateTimeEdit* m_edit = nullptr;
};

TEST_P(DateTimeWidthTest, TheWholeTextFitsAtTheNarrowestLayout)
{
    tessavo::ui::keepDateTimeEditWide(m_edit);
    layOutNarrowest();
    // Pins the full 16 characters, so the width check below cannot pass on a shorter text.
    EXPECT_EQ(m_edit->text(), QStringLiteral("2026-12-14 08:00"));
    EXPECT_GE(roomForText(*m_edit), textWidth(*m_edit))
        << "picker " << m_edit->width() << " px wide";
}

TEST_P(DateTimeWidthTest, ALargerFontLaterStillFits)
{
    tessavo::ui::keepDateTimeEditWide(m_edit);
    const int before = m_edit->minimumWidth();
    // The font doubles, say from 12 to 24 px, without a second call to keepDateTimeEditWide: the
    // minimum width has to follow the font change by itself.
    setPixelSize(GetParam().pixelSize * 2);
    EXPECT_GT(m_edit->minimumWidth(), before);
    layOutNarrowest();
    EXPECT_GE(roomForText(*m_edit), textWidth(*m_edit))
        << "picker " << m_edit->width() << " px wide";
}

// Eight cases, each run through both tests. They vary the style, the kind of buttons and the font
// size, since each of these affects the room left for the text.
INSTANTIATE_TEST_SUITE_P(
    Pickers, DateTimeWidthTest,
    ::testing::Values(PickerCase{"Fusion", true, 12}, PickerCase{"Fusion", true, 16},
                      PickerCase{"Fusion", false, 16}, PickerCase{"Windows", true, 12},
                      PickerCase{"Windows", true, 16}, PickerCase{"Windows", false, 16},
                      PickerCase{"Windows", true, 24}, PickerCase{"Windows", false, 32}));

}  // namespace
