#include "app/main_window.h"
#include "core/error.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QPainter>
#include <QScreen>
#include <QSessionManager>

#include "app/connection_dialog.h"
#include "app/single_instance.h"
#include "compare/compare_page.h"
#include "core/app_paths.h"
#include "records/records_page.h"
#include "ui/prompter.h"
#include "ui_main_window.h"

namespace tessavo {

QString TfmMain::captionFor(const QString& title, const QString& stamp)
{
    return QStringLiteral("%1【版本：%2】").arg(title, stamp);
}

TfmMain::TfmMain(db::TfmDM& dm, TAppConfig& config, db::ConnectionSettings& settings,
                 const QString& buildStamp, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TfmMain>()),
      m_dm(dm),
      m_config(config),
      m_settings(settings),
      m_clock([] { return QDateTime::currentDateTime(); })
{
    ui->setupUi(this);
    setWindowTitle(captionFor(QString::fromLatin1(kAppTitle), buildStamp));
    ui->sbtUploadSelf->setVisible(hasOption(QStringLiteral("admin")));

    m_recordsPage = new records::RecordsPage(dm, config, *ui->pb, ui->tsBrokenRec);
    ui->tsBrokenRec->layout()->addWidget(m_recordsPage);
    m_comparePage = new compare::ComparePage(dm, ui->TabSheet1);
    ui->TabSheet1->layout()->addWidget(m_comparePage);

    ui->SpeedButton1->setProperty("tag", 0);
    ui->SpeedButton2->setProperty("tag", 1);
    connect(ui->SpeedButton1, &QToolButton::clicked, this, &TfmMain::changeActiveTabSheet);
    connect(ui->SpeedButton2, &QToolButton::clicked, this, &TfmMain::changeActiveTabSheet);
    ui->SpeedButton1->setChecked(true);
    ui->pc->setCurrentIndex(ui->SpeedButton1->property("tag").toInt());

    connect(ui->sbtDbSettings, &QToolButton::clicked, this, &TfmMain::openConnectionSettings);
    connect(ui->sbtUploadSelf, &QPushButton::clicked, this, [this] {
        ui::prompter().information(this, QStringLiteral("上传功能将在后续版本中提供。"));
    });

    m_recordsPage->LoadColumnOrder();

    // Idle checker: ticks every second while no input arrives.
    m_itmChecker.setInterval(1000);
    connect(&m_itmChecker, &QTimer::timeout, this, &TfmMain::itmCheckerTimer);
    qApp->installEventFilter(this);
    m_itmChecker.start();
    // Ending the session ends the program without closing the window first.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        if (manager.allowsInteraction()) {
            const bool mayEnd = FormCloseQuery();
            manager.release();
            if (!mayEnd)
                manager.cancel();
        } else {
            m_recordsPage->storeRowInEditing();
        }
    });

    const QRect screen = QApplication::primaryScreen()
                             ? QApplication::primaryScreen()->availableGeometry()
                             : QRect(0, 0, 1280, 720);
    resize(1074, 564);
    move(screen.center() - rect().center());
}

TfmMain::~TfmMain()
{
    qApp->removeEventFilter(this);
    m_recordsPage->SaveColumnOrder();
}

bool TfmMain::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate && !m_activationHandled) {
        // Only the first activation prepares the pages; a failure part-way is not retried.
        m_activationHandled = true;
        const bool handled = QWidget::event(e);
        FormActivate();
        return handled;
    }
    return QWidget::event(e);
}

bool TfmMain::eventFilter(QObject* watched, QEvent* e)
{
    switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            // Input ends the idle time: the checker waits for the next quiet second.
            if (m_itmChecker.isActive())
                m_itmChecker.start();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, e);
}

void TfmMain::FormActivate()
{
    const QDateTime now = m_clock();
    m_recordsPage->prepare(now);
    m_comparePage->prepare(now);
    m_prepared = true;
    emit prepared();
}

void TfmMain::closeEvent(QCloseEvent* e)
{
    if (FormCloseQuery())
        e->accept();
    else
        e->ignore();
}

bool TfmMain::FormCloseQuery()
{
    return m_recordsPage->CloseQuery();
}

void TfmMain::changeActiveTabSheet()
{
    const QObject* button = sender();
    if (!button)
        return;
    showPage(button->property("tag").toInt());
}

void TfmMain::showPage(int index)
{
    // Leaving the records page stores its row in editing, as leaving the row does; a
    // refused store keeps the page (after its error box).
    QToolButton* button = index == 1 ? ui->SpeedButton2 : ui->SpeedButton1;
    const bool leavesRecords = ui->pc->currentWidget() == ui->tsBrokenRec &&
                               ui->pc->widget(button->property("tag").toInt()) != ui->tsBrokenRec;
    if (leavesRecords && !m_recordsPage->storeRowInEditing())
        button = ui->SpeedButton1;
    button->setChecked(true);
    ui->pc->setCurrentIndex(button->property("tag").toInt());
}

QImage TfmMain::screenshot()
{
    const QPixmap content = grab();
    const int titleHeight = 30;
    QImage image(content.width(), content.height() + titleHeight, QImage::Format_RGB32);
    image.fill(QColor(0xE8, 0xE8, 0xE8));
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(14);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, image.width(), titleHeight), Qt::AlignCenter, windowTitle());
    painter.setPen(QColor(0xB0, 0xB0, 0xB0));
    painter.drawLine(0, titleHeight - 1, image.width(), titleHeight - 1);
    painter.drawPixmap(0, titleHeight, content);
    return image;
}

void TfmMain::ServerReceivedParams()
{
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TfmMain::itmCheckerTimer()
{
    if (m_singleInstance) {
        for (int n = m_singleInstance->takeMessages().size(); n > 0; --n)
            ServerReceivedParams();
    }
}

void TfmMain::openConnectionSettings()
{
    ConnectionDialog dialog(m_settings, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A click handler: the preparation's database errors end here, in the error box.
    try {
        completePreparation();
    } catch (const std::exception& e) {
        ui::prompter().error(this, ui::withFullStop(errorMessage(e)));
    }
}

void TfmMain::completePreparation()
{
    // The pages were not prepared because the first activation failed (typically no
    // connection): with new settings the user should not have to restart the program.
    if (m_activationHandled && !m_prepared)
        FormActivate();
}

}  // namespace tessavo
