/*
 * Builds the about dialog: a painted banner above three clickable link labels and an OK button.
 * The constructor gives each label hover callbacks that swap between PlainFont and HoverFont and
 * between a blue and a red style sheet, and a click callback that calls Open. Open hands the
 * target to the replaceable OpenTarget function and shows a message through the current
 * interaction only when that returns false. OK is wired to reject, so exec() returns
 * QDialog::Rejected when it is pressed.
 */
#include "app/about_box.h"

#include "app/oxel_label.h"
#include "platform/user_interaction.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace oxel::app {

namespace {

constexpr const char* webSite = "https://zephnet.example/";
constexpr const char* wirelessSite = "https://m.zephnet.example/";
constexpr const char* mailAddress = "support@zephnet.example";

/// The picture across the top of the box.
QPixmap AboutPicture() {
    // The pixmap is 548 by 357, the same size the image label is fixed to and the same width as
    // the dialog, so the picture spans the top edge to edge.
    QPixmap picture(548, 357);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 357);
    sky.setColorAt(0, QColor(24, 52, 104));
    sky.setColorAt(1, QColor(96, 140, 200));
    painter.fillRect(picture.rect(), sky);
    painter.setPen(Qt::white);
    painter.setFont(QFont("Arial", 28, QFont::Bold));
    // Each text rect spans the full 548-pixel width, so AlignCenter centres the line horizontally
    // within its band.
    painter.drawText(QRect(0, 110, 548, 60), Qt::AlignCenter, "OXEL Zephnet");
    painter.setFont(QFont("Arial", 12));
    painter.drawText(QRect(0, 170, 548, 30), Qt::AlignCenter,
                     "Your database in the hands of your handheld users");
    // The version is joined by string-literal concatenation at compile time, so OXEL_VERSION must
    // expand to a string literal.
    painter.drawText(QRect(0, 300, 548, 30), Qt::AlignCenter, "Client " OXEL_VERSION);
    return picture;
}

} // namespace

TfrmAboutOxel::TfrmAboutOxel(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAboutOxel");
    setWindowTitle("About " + QApplication::applicationName());
    // The 357-pixel picture leaves 99 pixels of height for the three links, the button and the
    // 8-pixel bottom margin.
    setFixedSize(548, 456);
    // CustomizeWindowHint with only WindowTitleHint keeps the title bar but drops the other
    // title-bar buttons the default hints would add.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The default opener; Open reads a false result from it as failure and shows a message.
    OpenTarget = [](const QString& target) {
        return QDesktopServices::openUrl(QUrl(target));
    };

    auto* image = new QLabel(this);
    image->setObjectName("Image2");
    image->setPixmap(AboutPicture());
    image->setFixedSize(548, 357);
    Label3 = new TOXELLabel(wirelessSite, this);
    Label5 = new TOXELLabel(mailAddress, this);
    Label6 = new TOXELLabel(webSite, this);
    QFont font("Arial", 8);
    PlainFont = font;
    HoverFont = font;
    HoverFont.setUnderline(true);
    for (TOXELLabel* link : {Label3, Label5, Label6}) {
        link->setCursor(Qt::PointingHandCursor);
        link->setFont(PlainFont);
        link->setStyleSheet("color: blue;");
        // Capturing link by value gives each callback its own label, and this is captured to reach
        // the shared fonts.
        link->OnMouseEnter = [this, link] {
            link->setFont(HoverFont);
            link->setStyleSheet("color: red;");
        };
        link->OnMouseLeave = [this, link] {
            link->setFont(PlainFont);
            link->setStyleSheet("color: blue;");
        };
    }
    Label3->OnClick = [this] {
        Open(wirelessSite, false);
    };
    Label6->OnClick = [this] {
        Open(webSite, false);
    };
    Label5->OnClick = [this] {
        // Only the mail link gets the mailto: prefix and the mail flag, which picks the
        // mail-client message in Open.
        Open(QString("mailto:") + mailAddress, true);
    };
    Button1 = new QPushButton("OK", this);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    // No margins on the top and sides, so the picture touches the dialog edges; 8 pixels are kept
    // below the button.
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(image);
    for (TOXELLabel* link : {Label3, Label5, Label6}) {
        layout->addWidget(link, 0, Qt::AlignHCenter);
    }
    layout->addWidget(Button1, 0, Qt::AlignHCenter);
}

void TfrmAboutOxel::Open(const QString& target, bool mail) {
    // OpenTarget must be set before any click, as the constructor does; the mail flag only chooses
    // which failure text is shown.
    if (!OpenTarget(target)) {
        CurrentInteraction().ShowMessage(
            mail ? "Unable to start mail client. Make sure you have it properly set-up on your "
                   "system."
                 : "Unable to start web browser. Make sure you have it properly set-up on your "
                   "system.");
    }
}

} // namespace oxel::app
