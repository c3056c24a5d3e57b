#include "App.h"
#include "Engine.h"
#include "KeyTables.h"
#include "KeyboardLoop.h"
#include "Settings.h"
#include "Window.h"

#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <functional>

namespace
{

// A message built from fixed pieces around a name in curly quotes.
QString quoted(const QString& before, const QString& name, const QString& after)
{
    return before + QStringLiteral("“") + name + QStringLiteral("”") + after;
}

// A confirmation as a window-modal sheet on the main window. `confirm` runs when it ends with
// `confirmTitle`; any other ending does nothing. The box deletes itself once it has finished.
QMessageBox* confirmation(QWidget* window, const QString& text, const QString& informative,
                          const QStringList& titles, const QString& confirmTitle,
                          std::function<void()> confirm)
{
    auto* box = new QMessageBox(window);
    box->setWindowModality(Qt::WindowModal);
    box->setText(text);
    box->setInformativeText(informative);
    QPushButton* confirmButton = nullptr;
    for (const QString& title : titles) {
        const bool confirms = title == confirmTitle;
        QPushButton* button =
            box->addButton(title, confirms ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (confirms)
            confirmButton = button;
        else
            box->setEscapeButton(button);
        // The first button is the default one.
        if (title == titles.first())
            box->setDefaultButton(button);
    }
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, confirmButton, confirm = std::move(confirm)] {
                         if (box->clickedButton() == confirmButton)
                             confirm();
                         box->deleteLater();
                     });
    return box;
}

// Places a field between the texts and the buttons of a message box.
void addAccessory(QMessageBox* box, QWidget* accessory)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    auto* buttons = box->findChild<QDialogButtonBox*>();
    if (!grid || !buttons) {
        box->layout()->addWidget(accessory);
        return;
    }
    grid->removeWidget(buttons);
    const int row = grid->rowCount();
    grid->addWidget(accessory, row, 1, 1, grid->columnCount() - 1);
    grid->addWidget(buttons, row + 1, 0, 1, grid->columnCount());
}

} // namespace

void App::reloadPresets(const std::optional<QString>& selected)
{
    presetList->clear();
    QStringList names;
    if (PresetStore* store = presetStore())
        names = store->all().keys();

    // Finder-like order: case ignored, digit runs by value, the user's locale. The C locale
    // collates by code point only, so English stands in for it.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(), [&collator](const QString& a, const QString& b) {
        return collator.compare(a, b) < 0;
    });

    if (names.isEmpty()) {
        presetList->addItem(QStringLiteral("No saved presets"));
        presetList->setEnabled(false);
    } else {
        presetList->addItems(names);
        presetList->setEnabled(true);
    }
    if (selected) {
        const int index = presetList->findText(*selected);
        if (index >= 0)
            presetList->setCurrentIndex(index);
    }
}

void App::savePreset()
{
    const std::optional<QString> name = PresetStore::acceptName(presetName->text());
    const std::optional<Preset> preset = currentPreset();
    PresetStore* store = presetStore();
    if (!name || !preset || !store) {
        presetNotice->setText(
            QStringLiteral("Enter a name (1–80 characters) and valid, distinct macro settings."));
        return;
    }

    // What is stored is fixed now, before any confirmation opens.
    const QPointer<App> self(this);
    auto write = [self, preset = *preset, name = *name] {
        if (!self)
            return;
        if (self->presetStore()->save(preset, name)) {
            self->presetName->setText(name);
            self->reloadPresets(name);
            self->presetNotice->setText(
                quoted(QStringLiteral("Saved "), name, QStringLiteral(".")));
        } else {
            self->presetNotice->setText(QStringLiteral("Could not save preset."));
        }
    };
    // The store's own same-name rule: a canonically equivalent spelling replaces, so it asks too.
    if (!store->storedName(*name)) {
        write();
        return;
    }
    const QString replace = QStringLiteral("Replace");
    confirmation(window, quoted(QStringLiteral("Replace "), *name, QStringLiteral(" ?")),
                 QStringLiteral("This replaces the existing saved preset."),
                 {replace, QStringLiteral("Cancel")}, replace, write)
        ->open();
}

// The selected saved preset's name, or absent when the list selects no stored preset.
static std::optional<QString> selectedPreset(QComboBox* list, PresetStore* store)
{
    if (list->currentIndex() < 0 || !store)
        return std::nullopt;
    const QString name = list->currentText();
    if (!store->all().contains(name))
        return std::nullopt;
    return name;
}

void App::renamePreset()
{
    const std::optional<QString> oldName = selectedPreset(presetList, presetStore());
    if (!oldName) {
        presetNotice->setText(QStringLiteral("Select a saved preset first."));
        return;
    }

    auto* field = new QLineEdit(*oldName);
    field->setFixedSize(300, 24);
    describe(field, QStringLiteral("New preset name"),
             QStringLiteral("The name the selected preset is renamed to"));
    theme(field);

    const QPointer<App> self(this);
    const QString renameTitle = QStringLiteral("Rename");
    QMessageBox* box = confirmation(
        window, QStringLiteral("Rename preset"),
        QStringLiteral("Enter a unique name (1–80 characters)."),
        {renameTitle, QStringLiteral("Cancel")}, renameTitle, [self, field, old = *oldName] {
            if (!self)
                return;
            const std::optional<QString> newName = PresetStore::acceptName(field->text());
            if (newName && self->presetStore()->rename(old, *newName)) {
                self->reloadPresets(*newName);
                self->presetName->setText(*newName);
                self->presetNotice->setText(
                    quoted(QStringLiteral("Renamed to "), *newName, QStringLiteral(".")));
            } else {
                self->presetNotice->setText(
                    QStringLiteral("Name is empty, too long, or already exists."));
            }
        });
    addAccessory(box, field);
    box->open();
    // Typing goes into the name at once.
    field->setFocus();
    field->selectAll();
}

void App::deletePreset()
{
    const std::optional<QString> name = selectedPreset(presetList, presetStore());
    if (!name) {
        presetNotice->setText(QStringLiteral("Select a saved preset first."));
        return;
    }

    const QPointer<App> self(this);
    const QString deleteTitle = QStringLiteral("Delete");
    confirmation(window, quoted(QStringLiteral("Delete "), *name, QStringLiteral("?")),
                 QStringLiteral("This removes the saved preset. Your current macro settings "
                                "stay unchanged."),
                 {QStringLiteral("Cancel"), deleteTitle}, deleteTitle,
                 [self, name = *name] {
                     if (!self)
                         return;
                     if (self->presetStore()->remove(name)) {
                         if (self->presetName->text() == name)
                             self->presetName->clear();
                         self->reloadPresets(std::nullopt);
                         self->presetNotice->setText(
                             quoted(QStringLiteral("Deleted "), name, QStringLiteral(".")));
                     } else {
                         self->presetNotice->setText(QStringLiteral("Could not delete preset."));
                     }
                 })
        ->open();
}

void App::loadPreset()
{
    loadSelectedPreset(selectedPreset(presetList, presetStore()));
}

bool App::loadPresetNamed(const QString& name)
{
    const int index = presetList->findText(name);
    if (index >= 0)
        presetList->setCurrentIndex(index);
    const std::optional<QString> found =
        index >= 0 ? selectedPreset(presetList, presetStore()) : std::nullopt;
    loadSelectedPreset(found);
    return found.has_value();
}

void App::loadSelectedPreset(const std::optional<QString>& name)
{
    const std::optional<Preset> preset =
        name ? std::optional<Preset>(presetStore()->all().value(*name)) : std::nullopt;
    if (!preset || !preset->valid()) {
        presetNotice->setText(QStringLiteral("Choose a saved preset first."));
        return;
    }

    Engine& engine = m_engine;
    m_loop.post([&engine] { engine.stopAll(); });
    for (int i = 0; i < 2; ++i) {
        showInterval(fields[i], preset->intervals[i]);
        shortcuts[i]->setCurrentIndex(choiceIndex(preset->keys[i]));
        checks[i]->setChecked(preset->enabled[i]);
        m_loop.post([&engine, i, enabled = preset->enabled[i]] {
            engine.enabled[static_cast<std::size_t>(i)] = enabled;
        });
        defaults()->setBool(SettingsKeys::enabled(i), preset->enabled[i]);
    }
    output->setCurrentIndex(static_cast<int>(preset->digit));
    // The loaded controls go through the one auto-save: validated, applied and all keys saved.
    save();
    presetName->setText(*name);
    presetNotice->setText(
        quoted(QStringLiteral("Loaded "), *name, QStringLiteral(". Both macros are OFF.")));
}
