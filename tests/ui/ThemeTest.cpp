#include "Theme.h"

#include "AppFixture.h"

#include <QBoxLayout>
#include <QFrame>

using namespace fixture;

// The factories and the styling pass: which font and colours each kind of control ends with,
// that a second pass changes nothing, and the colours the window sets after the theme.
class ThemeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { forgetSettings(); }

    void themeStylesEachKindOfControl_data();
    void themeStylesEachKindOfControl();
    void themeLeavesOtherViewsAlone();
    void cardsAndRowsHaveTheirMetrics();
    void aFactoryButtonRunsItsAction();
    void theWindowsOwnStylesSurviveTheTheme();
};

namespace
{

enum Kind {
    PlainLabel,
    BoldLabel,
    LabelWithoutFont,
    InputField,
    PushButton,
    PopUp,
    OtherCheckbox,
    EnableCheckbox
};

QWidget* make(App& app, Kind kind)
{
    switch (kind) {
    case PlainLabel:
        return app.label(QStringLiteral("plain"));
    case BoldLabel:
        return app.label(QStringLiteral("bold"), true);
    case LabelWithoutFont:
        return new QLabel(QStringLiteral("no font"));
    case InputField:
        return new QLineEdit(QStringLiteral("0.5"));
    case PushButton:
        return app.button(QStringLiteral("Push"), &App::stopAll);
    case PopUp: {
        auto* popUp = new QComboBox;
        popUp->addItems({QStringLiteral("one"), QStringLiteral("two")});
        return popUp;
    }
    case OtherCheckbox:
        return new QCheckBox(QStringLiteral("other"));
    case EnableCheckbox:
        break;
    }
    return nullptr;
}

QColor textRoleColour(QWidget* widget, QPalette::ColorRole role)
{
    return widget->palette().color(QPalette::Active, role);
}

} // namespace

void ThemeTest::themeStylesEachKindOfControl_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<int>("weight");
    QTest::addColumn<QColor>("text");

    const QColor label = QColor::fromRgbF(0.55f, 0.61f, 0.57f);
    const QColor control = QColor::fromRgbF(0.77f, 0.82f, 0.79f);
    QTest::newRow("plain label keeps its font")
        << int(PlainLabel) << 11 << int(QFont::Normal) << label;
    QTest::newRow("bold label keeps its font")
        << int(BoldLabel) << 15 << int(QFont::DemiBold) << label;
    QTest::newRow("label without a font")
        << int(LabelWithoutFont) << 11 << int(QFont::Normal) << label;
    QTest::newRow("input field") << int(InputField) << 12 << int(QFont::Medium) << hackerGreen;
    QTest::newRow("push button") << int(PushButton) << 12 << int(QFont::Medium) << control;
    QTest::newRow("pop-up") << int(PopUp) << 12 << int(QFont::Medium) << control;
    QTest::newRow("checkbox of no macro")
        << int(OtherCheckbox) << 12 << int(QFont::Medium) << control;
    QTest::newRow("enable checkbox") << int(EnableCheckbox) << 13 << int(QFont::Medium) << control;
}

void ThemeTest::themeStylesEachKindOfControl()
{
    QFETCH(int, kind);
    QFETCH(int, pixelSize);
    QFETCH(int, weight);
    QFETCH(QColor, text);

    Launch run;
    App& app = run.launch();
    // The enable checkbox is themed where it lives, in the window; the others on their own.
    QWidget container;
    QWidget* root = &container;
    QWidget* control = nullptr;
    if (kind == EnableCheckbox) {
        control = app.checks[1];
        root = app.window->centralWidget();
    } else {
        control = make(app, Kind(kind));
        (new QVBoxLayout(&container))->addWidget(control);
    }
    const QString title = qobject_cast<QAbstractButton*>(control)
                              ? qobject_cast<QAbstractButton*>(control)->text()
                              : QString();

    // Twice: a second pass gives the same result as the first.
    for (int pass = 0; pass < 2; ++pass) {
        app.theme(root);
        QCOMPARE(control->font().pixelSize(), pixelSize);
        QCOMPARE(int(control->font().weight()), weight);
        QCOMPARE(control->font().family(), monospacedFont(12, QFont::Normal).family());
        QCOMPARE(textColor(control), text);

        if (auto* field = qobject_cast<QLineEdit*>(control)) {
            QCOMPARE(textRoleColour(field, QPalette::Text), hackerGreen);
            QCOMPARE(textRoleColour(field, QPalette::Base),
                     QColor::fromRgbF(0.065f, 0.065f, 0.065f));
            QVERIFY(field->hasFrame());
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            QCOMPARE(textRoleColour(button, QPalette::Button), QColor::fromRgbF(0.1f, 0.1f, 0.1f));
            QCOMPARE(textRoleColour(button, QPalette::ButtonText), text);
            QCOMPARE(button->text(), title);
        } else if (qobject_cast<QComboBox*>(control)) {
            QCOMPARE(textRoleColour(control, QPalette::Button), QColor::fromRgbF(0.1f, 0.1f, 0.1f));
        } else {
            QCOMPARE(textRoleColour(control, QPalette::WindowText), text);
        }
    }
}

void ThemeTest::themeLeavesOtherViewsAlone()
{
    Launch run;
    App& app = run.launch();
    QWidget container;
    auto* layout = new QVBoxLayout(&container);
    auto* plain = new QWidget;
    QPalette palette = plain->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    plain->setPalette(palette);
    auto* nested = new QLineEdit;
    (new QVBoxLayout(plain))->addWidget(nested);
    layout->addWidget(plain);

    app.theme(&container);
    QCOMPARE(plain->palette().color(QPalette::WindowText), QColor(Qt::red));
    QVERIFY(!plain->testAttribute(Qt::WA_SetFont));
    // Its children are still visited.
    QCOMPARE(textColor(nested), hackerGreen);
}

void ThemeTest::cardsAndRowsHaveTheirMetrics()
{
    Launch run;
    App& app = run.launch();
    QLabel* wide = app.label(QString(300, QLatin1Char('w')));
    QFrame* card = app.card({wide, app.button(QStringLiteral("x"), &App::stopAll)});
    QWidget* row = app.row({app.label(QStringLiteral("a")), app.label(QStringLiteral("b"))});

    card->adjustSize();
    QCOMPARE(card->width(), 532);
    auto* cardLayout = qobject_cast<QBoxLayout*>(card->layout());
    QCOMPARE(cardLayout->direction(), QBoxLayout::TopToBottom);
    QCOMPARE(cardLayout->spacing(), 12);
    QCOMPARE(cardLayout->contentsMargins(), QMargins(16, 16, 16, 16));
    // A long label wraps inside the card's 500 pixels instead of widening it.
    QVERIFY(wide->width() <= 500);

    auto* rowLayout = qobject_cast<QBoxLayout*>(row->layout());
    QCOMPARE(rowLayout->direction(), QBoxLayout::LeftToRight);
    QCOMPARE(rowLayout->spacing(), 12);
    QCOMPARE(rowLayout->itemAt(0)->alignment(), Qt::AlignVCenter);
    delete card;
    delete row;
}

void ThemeTest::aFactoryButtonRunsItsAction()
{
    Launch run;
    App& app = run.launch();
    run.startBoth();
    QVERIFY(run.engine.running[0] && run.engine.running[1]);
    std::unique_ptr<QPushButton> button(app.button(QStringLiteral("Stop"), &App::stopAll));
    QTest::mouseClick(button.get(), Qt::LeftButton);
    QVERIFY(!run.engine.running[0] && !run.engine.running[1]);
}

void ThemeTest::theWindowsOwnStylesSurviveTheTheme()
{
    Launch run;
    App& app = run.launch();
    QLabel* header = nullptr;
    QLabel* presetsHeader = nullptr;
    for (QLabel* label : app.window->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("> TOLVANE"))
            header = label;
        if (label->text() == QStringLiteral("NAMED PRESETS"))
            presetsHeader = label;
    }
    QVERIFY(header && presetsHeader);
    QCOMPARE(header->font().pixelSize(), 21);
    QCOMPARE(header->font().weight(), QFont::DemiBold);
    QCOMPARE(textColor(header), hackerGreen);
    QCOMPARE(presetsHeader->font().pixelSize(), 11);
    QCOMPARE(presetsHeader->font().weight(), QFont::DemiBold);
    QCOMPARE(textColor(presetsHeader), QColor::fromRgbF(0.77f, 0.82f, 0.79f));
    QCOMPARE(textColor(buttonTitled(app.window, QStringLiteral("Stop all · Esc"))), hackerGreen);
    for (QLabel* notice : {app.saveNotice, app.presetNotice, app.status}) {
        QCOMPARE(notice->font().pixelSize(), 11);
        QCOMPARE(notice->font().weight(), QFont::Normal);
    }
    for (QLineEdit* field : app.fields)
        QCOMPARE(textColor(field), hackerGreen);
    for (QLabel* state : app.states) {
        QCOMPARE(state->font().pixelSize(), 15);
        QCOMPARE(state->font().weight(), QFont::DemiBold);
    }
}

TOLVANE_APP_TEST_MAIN(ThemeTest)
#include "ThemeTest.moc"
