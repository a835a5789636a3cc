/*
 * Keeps the application's theme in file-scope state and puts it into effect. apply() records the
 * theme, installs the Fusion style, font and one of two style sheets, then refreshes views and
 * tree cells already on screen, so it can be called again to switch themes at run time. Colours
 * for a tone come from one table, indexed by the Tone value and read against the current theme.
 * Widgets are toned through a "tone" property that the closing rules of each sheet match, and tree
 * cells through a private data role that recolourTonedItems reads after every theme switch.
 */
#include "app/StyleManager.h"

#include "ui/widgets/HeaderFit.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// Dark until apply() runs, so current() and the one-argument color() give dark values before any
// theme is applied.
StyleManager::Theme currentTheme = StyleManager::Dark;
// Set by the first apply() and never cleared afterwards.
bool themeApplied = false;

// The tones of text, dark value then light value; the "tone" rules at the
// end of each sheet name the same colours.
struct ToneColours {
    // The value written into a widget's "tone" property by setTone, and so the word the sheets'
    // tone rules match on.
    const char* name;
    // A "#rrggbb" string handed to QColor as it stands.
    const char* dark;
    // Used only when the theme is Light; the "action" row has the same value for both themes.
    const char* light;
};
// A Tone value is used directly as an index here, so the row at position tone supplies its name
// and colours, and tone must fall within these seven rows.
const ToneColours tones[] = {
    {"muted", "#94a3b8", "#475569"},
    {"accent", "#0ea5e9", "#0369a1"},
    {"success", "#22c55e", "#15803d"},
    {"warning", "#f59e0b", "#b45309"},
    {"danger", "#f87171", "#b91c1c"},
    {"violet", "#a78bfa", "#6d28d9"},
    {"action", "#0369a1", "#0369a1"},
};

// Where a tree cell keeps its tone, so a theme switch can recolour it.
constexpr int toneRole = Qt::UserRole + 0x7e57;

// Tree cells are coloured through setForeground, which a style sheet does not reach, so a theme
// switch has to repaint them by hand. It must run after currentTheme is updated, because
// color(Tone) reads that value.
void recolourTonedItems()
{
    // Walks every widget in the application, not just top-level windows, so trees nested inside
    // dialogs and tabs are found too.
    for (QWidget* top : QApplication::allWidgets()) {
        auto* tree = qobject_cast<QTreeWidget*>(top);
        // Only QTreeWidget keeps items with per-column data; lists and tables are not visited.
        if (!tree)
            continue;
        // The iterator visits every item, including children of collapsed parents, in depth-first
        // order.
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            // A row can hold fewer columns than its tree shows, so the item's own column count
            // bounds this loop.
            for (int column = 0; column < (*it)->columnCount(); ++column) {
                // Data under toneRole is present only for cells that went through setItemTone;
                // every other cell keeps whatever foreground it has.
                const QVariant tone = (*it)->data(column, toneRole);
                // The stored int turns back into a Tone, and color() returns its value for the
                // theme now in force.
                if (tone.isValid())
                    (*it)->setForeground(column, StyleManager::color(StyleManager::Tone(tone.toInt())));
            }
        }
    }
}

// Navy surfaces with a cyan accent. In both sheets a tab's text colour goes
// only to tabs not drawn "on": a tab drawn so has a colour of its own (a
// terminal tab's site colour), which the sheet would otherwise replace.
const QString darkSheet = QStringLiteral(R"qss(
QWidget {
    background-color: #0f172a;
    color: #e0f2fe;
    font-family: "Helvetica Neue", "Segoe UI", Roboto, Arial, sans-serif;
    font-size: 14px;
    selection-background-color: #0369a1;
    selection-color: #ffffff;
}

QMainWindow {
    background-color: #0f172a;
}

QMainWindow::separator {
    background-color: #1e3a5f;
    width: 1px;
    height: 1px;
}

QMenuBar {
    background-color: #0c1a2e;
    color: #e0f2fe;
    border-bottom: 1px solid #1e3a5f;
    padding: 2px 0;
}

QMenuBar::item:selected {
    background-color: #1e3a5f;
    border-radius: 4px;
}

QMenu {
    background-color: #111827;
    color: #e0f2fe;
    border: 1px solid #1e3a5f;
    border-radius: 6px;
    padding: 4px;
}

QMenu::item:selected {
    background-color: #0369a1;
    color: #ffffff;
    border-radius: 4px;
}

QMenu::separator {
    height: 1px;
    background-color: #1e3a5f;
    margin: 4px 8px;
}

QTabWidget::pane {
    background-color: #0f172a;
    border: 1px solid #1e3a5f;
    border-radius: 4px;
    padding: 1px;
    top: -1px;
}

QTabBar::tab {
    background-color: #111827;
    border: 1px solid #1e3a5f;
    border-bottom: none;
    border-top-left-radius: 6px;
    border-top-right-radius: 6px;
    padding: 8px 12px;
    margin-right: 2px;
}

QTabBar::tab:selected {
    background-color: #0f172a;
    border-bottom: 2px solid #0ea5e9;
}

QTabBar::tab:hover:!selected {
    background-color: #1e3a5f;
}

QTabBar::tab:!on {
    color: #94a3b8;
}

QTabBar::tab:selected:!on {
    color: #0ea5e9;
}

QTabBar::tab:hover:!selected:!on {
    color: #e0f2fe;
}

QPushButton {
    background-color: #0369a1;
    color: #ffffff;
    border: 1px solid #075985;
    border-radius: 6px;
    padding: 5px 14px;
    font-weight: 600;
    font-size: 12px;
    min-height: 18px;
    max-height: 28px;
}

QPushButton:hover {
    background-color: #075985;
    border-color: #0284c7;
}

QPushButton:pressed {
    background-color: #0c4a6e;
}

QPushButton:disabled {
    background-color: #374151;
    color: #6b7280;
    border-color: #374151;
}

QPushButton#dangerButton {
    background-color: #991b1b;
    border-color: #dc2626;
}

QPushButton#dangerButton:hover {
    background-color: #dc2626;
}

QPushButton#secondaryButton {
    background-color: rgba(255, 255, 255, 0.1);
    border-color: rgba(255, 255, 255, 0.2);
}

QPushButton#secondaryButton:hover {
    background-color: rgba(255, 255, 255, 0.18);
}

QTreeWidget, QListWidget, QTableWidget {
    background-color: #0c1a2e;
    alternate-background-color: #111827;
    color: #e0f2fe;
    border: 1px solid #1e3a5f;
    border-radius: 6px;
    outline: none;
}

QTreeWidget::item:selected, QListWidget::item:selected, QTableWidget::item:selected {
    background-color: #0369a1;
    color: #ffffff;
}

QTreeWidget::item:hover, QListWidget::item:hover {
    background-color: #1e3a5f;
}

QHeaderView::section {
    background-color: #111827;
    color: #94a3b8;
    border: none;
    border-bottom: 1px solid #1e3a5f;
    border-right: 1px solid #1e3a5f;
    padding: 6px 8px;
    font-weight: 600;
    font-size: 13px;
    text-transform: uppercase;
}

QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox {
    background-color: #0a1628;
    color: #e0f2fe;
    border: 1px solid #1e3a5f;
    border-radius: 6px;
    padding: 6px 10px;
    selection-background-color: #0369a1;
}

QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus {
    border-color: #0ea5e9;
}

QComboBox::drop-down {
    border: none;
    width: 24px;
}

QComboBox::down-arrow {
    image: url(:/icons/arrow-down);
}

QComboBox QAbstractItemView {
    background-color: #111827;
    color: #e0f2fe;
    border: 1px solid #1e3a5f;
    selection-background-color: #0369a1;
}

QCheckBox:disabled {
    color: #6b7280;
}

QCheckBox::indicator {
    width: 14px;
    height: 14px;
    background-color: #0a1628;
    border: 1px solid #64748b;
    border-radius: 3px;
}

QCheckBox::indicator:hover {
    border-color: #0ea5e9;
}

QCheckBox::indicator:checked {
    background-color: #0ea5e9;
    border-color: #38bdf8;
}

QCheckBox::indicator:disabled {
    background-color: #1f2937;
    border-color: #374151;
}

QCheckBox::indicator:checked:disabled {
    background-color: #475569;
    border-color: #475569;
}

QGroupBox {
    background-color: #111827;
    border: 1px solid #1e3a5f;
    border-radius: 6px;
    margin-top: 12px;
    padding-top: 16px;
    font-weight: 600;
}

QGroupBox::title {
    color: #0ea5e9;
    subcontrol-origin: margin;
    subcontrol-position: top left;
    padding: 0 8px;
    left: 12px;
}

QScrollBar:vertical {
    background-color: #0f172a;
    width: 10px;
    margin: 0;
    border-radius: 5px;
}

QScrollBar::handle:vertical {
    background-color: #374151;
    border-radius: 5px;
    min-height: 24px;
}

QScrollBar::handle:vertical:hover {
    background-color: #4b5563;
}

QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical, QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    height: 0;
    background: none;
}

QScrollBar:horizontal {
    background-color: #0f172a;
    height: 10px;
    border-radius: 5px;
}

QScrollBar::handle:horizontal {
    background-color: #374151;
    border-radius: 5px;
    min-width: 24px;
}

QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal, QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal {
    width: 0;
    background: none;
}

QProgressBar {
    background-color: #1e3a5f;
    border: none;
    border-radius: 4px;
    text-align: center;
    color: #e0f2fe;
    height: 8px;
}

QProgressBar::chunk {
    background-color: #0ea5e9;
    border-radius: 4px;
}

QStatusBar {
    background-color: #0c1a2e;
    color: #94a3b8;
    border-top: 1px solid #1e3a5f;
}

QToolBar {
    background-color: #0c1a2e;
    border-bottom: 1px solid #1e3a5f;
    spacing: 4px;
    padding: 4px;
}

QToolButton {
    background-color: transparent;
    color: #e0f2fe;
    border: 1px solid transparent;
    border-radius: 4px;
    padding: 6px;
}

QToolButton:hover {
    background-color: #1e3a5f;
    border-color: #1e3a5f;
}

QToolButton:pressed {
    background-color: #0ea5e9;
}

QToolTip {
    background-color: #111827;
    color: #e0f2fe;
    border: 1px solid #1e3a5f;
    border-radius: 4px;
    padding: 4px 8px;
}

QSplitter::handle {
    background-color: #1e3a5f;
}

QSplitter::handle:horizontal {
    width: 1px;
}

QSplitter::handle:vertical {
    height: 1px;
}

QLabel#sectionTitle {
    color: #0ea5e9;
    font-size: 16px;
    font-weight: 700;
}

QLabel#secureStatus {
    color: #22c55e;
    font-weight: 700;
}

QLabel#warningStatus {
    color: #f59e0b;
    font-weight: 700;
}

QLabel#criticalStatus {
    color: #f87171;
    font-weight: 700;
}

QLabel#lockedStatus {
    color: #a78bfa;
    font-weight: 700;
}
QTabBar::scroller {
    width: 56px;
}

QTabBar QToolButton {
    background-color: #111827;
    border: 1px solid #1e3a5f;
    border-radius: 4px;
    padding: 0;
    margin: 2px 1px;
}

QTabBar QToolButton:hover {
    background-color: #1e3a5f;
}

QTabBar QToolButton::left-arrow {
    image: url(:/icons/arrow-left);
}

QTabBar QToolButton::right-arrow {
    image: url(:/icons/arrow-right);
}

QTabBar QToolButton:disabled {
    background-color: #0c1a2e;
    border-color: #111827;
}

QPushButton#dangerButton:disabled, QPushButton#secondaryButton:disabled {
    background-color: #374151;
    color: #6b7280;
    border-color: #374151;
}

QCheckBox::indicator:checked {
    image: url(:/icons/check);
}

QLabel#clockLabel {
    color: #e0f2fe;
    font-size: 18px;
    font-weight: 700;
    font-family: "SF Mono", "Menlo", monospace;
}

QLabel#dateLabel {
    color: #94a3b8;
    font-size: 11px;
    font-weight: 400;
}

QLabel#zoneLabel {
    color: #94a3b8;
    font-size: 10px;
}

QLabel#noVaultsLabel, QLabel#vaultCounter {
    color: #94a3b8;
    font-size: 10px;
}

QWidget[tone="muted"] { color: #94a3b8; }
QWidget[tone="accent"] { color: #0ea5e9; }
QWidget[tone="success"] { color: #22c55e; }
QWidget[tone="warning"] { color: #f59e0b; }
QWidget[tone="danger"] { color: #f87171; }
QWidget[tone="violet"] { color: #a78bfa; }
)qss");

// "Enterprise Lite". It styles fewer states than the dark sheet on purpose:
// pressed buttons, hovered tabs and items, spin boxes, plain-text editors,
// menu separators and combo-box pop-ups keep Fusion's own look. Check boxes
// and disabled buttons are drawn by both sheets: the general rules' colours
// would otherwise hide that one is disabled. The corner clock's labels take
// their colours from the sheet in force, so that they stay readable on
// either background.
const QString lightSheet = QStringLiteral(R"qss(
QWidget {
    background-color: #f8fafc;
    color: #1f2937;
    font-family: "Helvetica Neue", "Segoe UI", Roboto, Arial, sans-serif;
    font-size: 14px;
    selection-background-color: #0369a1;
    selection-color: #ffffff;
}

QMainWindow {
    background-color: #f8fafc;
}

QMenuBar {
    background-color: #ffffff;
    color: #1f2937;
    border-bottom: 1px solid #e2e8f0;
}

QMenuBar::item:selected {
    background-color: #f1f5f9;
    border-radius: 4px;
}

QMenu {
    background-color: #ffffff;
    border: 1px solid #e2e8f0;
    border-radius: 6px;
}

QMenu::item:selected {
    background-color: #0369a1;
    color: #ffffff;
    border-radius: 4px;
}

QTabWidget::pane {
    background-color: #f8fafc;
    border: 1px solid #e2e8f0;
    border-radius: 6px;
}

QTabBar::tab {
    background-color: #f1f5f9;
    border: 1px solid #e2e8f0;
    border-bottom: none;
    border-top-left-radius: 6px;
    border-top-right-radius: 6px;
    padding: 8px 12px;
    margin-right: 2px;
}

QTabBar::tab:selected {
    background-color: #ffffff;
    border-bottom: 2px solid #0ea5e9;
}

QTabBar::tab:!on {
    color: #4b5563;
}

QTabBar::tab:selected:!on {
    color: #0369a1;
}

QPushButton {
    background-color: #0369a1;
    color: #ffffff;
    border: 1px solid #075985;
    border-radius: 6px;
    padding: 5px 14px;
    font-weight: 600;
    font-size: 12px;
    min-height: 18px;
    max-height: 28px;
}

QPushButton:hover {
    background-color: #075985;
}

QPushButton#dangerButton {
    background-color: #dc2626;
    border-color: #b91c1c;
}

QPushButton#secondaryButton {
    background-color: #f1f5f9;
    color: #1f2937;
    border-color: #e2e8f0;
}

QPushButton#secondaryButton:hover {
    background-color: #e2e8f0;
}

QTreeWidget, QListWidget, QTableWidget {
    background-color: #ffffff;
    alternate-background-color: #f8fafc;
    border: 1px solid #e2e8f0;
    border-radius: 6px;
}

QHeaderView::section {
    background-color: #f1f5f9;
    color: #4b5563;
    border: none;
    border-bottom: 1px solid #e2e8f0;
    border-right: 1px solid #e2e8f0;
    padding: 6px 8px;
    font-weight: 600;
    font-size: 13px;
}

QCheckBox:disabled {
    color: #9ca3af;
}

QCheckBox::indicator {
    width: 14px;
    height: 14px;
    background-color: #ffffff;
    border: 1px solid #94a3b8;
    border-radius: 3px;
}

QCheckBox::indicator:hover {
    border-color: #0ea5e9;
}

QCheckBox::indicator:checked {
    background-color: #0ea5e9;
    border-color: #0284c7;
}

QCheckBox::indicator:disabled {
    background-color: #f1f5f9;
    border-color: #cbd5e1;
}

QCheckBox::indicator:checked:disabled {
    background-color: #94a3b8;
    border-color: #94a3b8;
}

QGroupBox {
    background-color: #ffffff;
    border: 1px solid #e2e8f0;
    border-radius: 6px;
    margin-top: 12px;
    padding-top: 16px;
}

QGroupBox::title {
    color: #0369a1;
}

QScrollBar:vertical {
    background-color: #f8fafc;
    width: 10px;
    border-radius: 5px;
}

QScrollBar::handle:vertical {
    background-color: #cbd5e1;
    border-radius: 5px;
    min-height: 24px;
}

QScrollBar:horizontal {
    background-color: #f8fafc;
    height: 10px;
    border-radius: 5px;
}

QScrollBar::handle:horizontal {
    background-color: #cbd5e1;
    border-radius: 5px;
    min-width: 24px;
}

QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal, QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal {
    width: 0;
    background: none;
}

QProgressBar {
    background-color: #e2e8f0;
    border: none;
    border-radius: 4px;
    text-align: center;
    height: 8px;
}

QProgressBar::chunk {
    background-color: #0ea5e9;
    border-radius: 4px;
}

QStatusBar {
    background-color: #ffffff;
    border-top: 1px solid #e2e8f0;
    color: #4b5563;
}

QToolBar {
    background-color: #ffffff;
    border-bottom: 1px solid #e2e8f0;
    spacing: 4px;
    padding: 4px;
}

QToolButton {
    background-color: transparent;
    color: #1f2937;
    border: 1px solid transparent;
    border-radius: 4px;
    padding: 6px;
}

QToolButton:hover {
    background-color: #f1f5f9;
    border-color: #e2e8f0;
}

QToolTip {
    background-color: #1f2937;
    color: #f8fafc;
    border: 1px solid #374151;
    border-radius: 4px;
    padding: 4px 8px;
}

QSplitter::handle {
    background-color: #e2e8f0;
}

QSplitter::handle:horizontal {
    width: 1px;
}

QSplitter::handle:vertical {
    height: 1px;
}

QLabel#sectionTitle {
    color: #0369a1;
    font-size: 16px;
    font-weight: 700;
}

QLabel#secureStatus {
    color: #15803d;
    font-weight: 700;
}

QLabel#warningStatus {
    color: #b45309;
    font-weight: 700;
}

QLabel#criticalStatus {
    color: #b91c1c;
    font-weight: 700;
}

QLabel#lockedStatus {
    color: #6d28d9;
    font-weight: 700;
}

QLineEdit, QTextEdit, QComboBox {
    background-color: #ffffff;
    border: 1px solid #e2e8f0;
    border-radius: 6px;
    padding: 6px 10px;
}

QLineEdit:focus, QTextEdit:focus {
    border-color: #0ea5e9;
}

QComboBox::drop-down {
    border: none;
    width: 24px;
}

QComboBox::down-arrow {
    image: url(:/icons/arrow-down);
}

QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0;
}

QTabBar::scroller {
    width: 56px;
}

QTabBar QToolButton {
    background-color: #ffffff;
    border: 1px solid #cbd5e1;
    border-radius: 4px;
    padding: 0;
    margin: 2px 1px;
}

QTabBar QToolButton:hover {
    background-color: #f1f5f9;
}

QTabBar QToolButton::left-arrow {
    image: url(:/icons/arrow-left);
}

QTabBar QToolButton::right-arrow {
    image: url(:/icons/arrow-right);
}

QTabBar QToolButton:disabled {
    background-color: #f1f5f9;
    border-color: #e2e8f0;
}

QPushButton:disabled, QPushButton#dangerButton:disabled, QPushButton#secondaryButton:disabled {
    background-color: #e2e8f0;
    color: #64748b;
    border-color: #cbd5e1;
}

QCheckBox::indicator:checked {
    image: url(:/icons/check);
}

QLabel#clockLabel {
    color: #0f172a;
    font-size: 18px;
    font-weight: 700;
    font-family: "SF Mono", "Menlo", monospace;
}

QLabel#dateLabel {
    color: #475569;
    font-size: 11px;
    font-weight: 400;
}

QLabel#zoneLabel {
    color: #475569;
    font-size: 10px;
}

QLabel#noVaultsLabel, QLabel#vaultCounter {
    color: #475569;
    font-size: 10px;
}

QWidget[tone="muted"] { color: #475569; }
QWidget[tone="accent"] { color: #0369a1; }
QWidget[tone="success"] { color: #15803d; }
QWidget[tone="warning"] { color: #b45309; }
QWidget[tone="danger"] { color: #b91c1c; }
QWidget[tone="violet"] { color: #6d28d9; }
)qss");

} // namespace

// The order matters here: the theme is recorded first, so the final recolouring picks the new
// colours, and the sheet is set before the views are fitted, so the fitting sees widgets styled by
// it. Calling this again with the other theme replaces the whole sheet.
void StyleManager::apply(QApplication* app, Theme theme)
{
    // Must come before recolourTonedItems, which reads this value through color(Tone).
    currentTheme = theme;
    themeApplied = true;
    // Fusion is the base that both sheets draw over; states the light sheet leaves unstyled keep
    // Fusion's look. QApplication takes ownership of the style it is given.
    app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QStringLiteral("Helvetica Neue"), 14);
    // Asks the font engine not to snap glyph outlines to the pixel grid.
    font.setHintingPreference(QFont::PreferNoHinting);
    app->setFont(font);
    // Any theme other than Light gets the dark sheet.
    app->setStyleSheet(theme == Light ? lightSheet : darkSheet);
    // Runs once the new sheet is in place on every widget.
    fitViewsEverywhere(app);
    // Widgets toned with setTone need no work here, since the new sheet's tone rules restyle them;
    // only tree cells do.
    recolourTonedItems();
}

// Reports the last theme passed to apply(), or Dark if apply() has not run.
StyleManager::Theme StyleManager::current()
{
    return currentTheme;
}

// Distinguishes "Dark because it was chosen" from "Dark because nothing has been applied yet",
// which current() alone cannot tell apart.
bool StyleManager::applied()
{
    return themeApplied;
}

// Returns the same text apply() installs for the Dark theme.
QString StyleManager::darkStyleSheet()
{
    return darkSheet;
}

QString StyleManager::lightStyleSheet()
{
    return lightSheet;
}

// Follows the current theme, so a colour taken before a theme switch keeps the old value unless
// recoloured.
QColor StyleManager::color(Tone tone)
{
    return color(tone, currentTheme);
}

// Example: for the row named "warning", Light gives "#b45309" and Dark gives "#f59e0b"; any theme
// other than Light reads the dark column.
QColor StyleManager::color(Tone tone, Theme theme)
{
    // Indexes the tone table directly, so tone must lie within its seven rows.
    const ToneColours& colours = tones[tone];
    // QLatin1String wraps the static text without copying it, and QColor parses the "#rrggbb"
    // form.
    return QColor(QLatin1String(theme == Light ? colours.light : colours.dark));
}

namespace {

// The sheets match on the "tone" property only when the widget is polished:
// a widget already polished is polished again for a new value.
void setToneProperty(QWidget* widget, const QVariant& value)
{
    // A dynamic property; setting an invalid QVariant removes it again, which is how clearTone
    // drops the tone.
    widget->setProperty("tone", value);
    // A widget not yet polished picks up the property when it is first polished, usually on being
    // shown, so only widgets already polished need the extra work.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        // Unpolish then polish makes the style evaluate the sheet's selectors again, so the
        // [tone="..."] rule for the new value takes effect.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

} // namespace

// The colour comes from the sheet's tone rules, not from the table, so it follows theme switches
// without further work.
void StyleManager::setTone(QWidget* widget, Tone tone)
{
    // Stores the row's name, such as "danger", which the sheets' QWidget[tone="danger"] rule
    // matches.
    setToneProperty(widget, QLatin1String(tones[tone].name));
}

// Leaves the widget to its ordinary sheet rules.
void StyleManager::clearTone(QWidget* widget)
{
    // A widget that never had a tone is left alone, which spares it a needless re-polish.
    if (widget->property("tone").isValid())
        setToneProperty(widget, QVariant());
}

// A tree cell cannot be reached by the sheets' property rules, so it keeps its tone in toneRole
// and receives its colour directly, both now and on every later apply().
void StyleManager::setItemTone(QTreeWidgetItem* item, int column, Tone tone)
{
    // Stored as an int, which is what recolourTonedItems reads back and casts to Tone.
    item->setData(column, toneRole, int(tone));
    // Colours the cell for the current theme at once; a later theme switch repaints it from the
    // stored role.
    item->setForeground(column, color(tone));
}
