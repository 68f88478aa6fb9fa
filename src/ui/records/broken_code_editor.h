#pragma once

#include <QGroupBox>
#include <QStringList>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace tessavo::ui {

// "断线代码含义": the shared list of break codes, one "A=含义" per line. It shows the list
// read-only on grey; 修改 makes it editable on white, 保存 stores it for all workstations
// and 恢复 reads it again. A failure of the list's storage is shown in the error box and
// leaves the list as it stands.
class BrokenCodeEditor : public QGroupBox {
    Q_OBJECT
public:
    // Where the list is kept: load answers its lines, save stores them (both may throw).
    struct Storage {
        std::function<QStringList()> load;
        std::function<void(const QStringList&)> save;
    };

    explicit BrokenCodeEditor(QWidget* parent = nullptr);

    void setStorage(Storage storage) { m_storage = std::move(storage); }
    // Shows the list as its storage holds it (an unsaved edit is dropped); throws the
    // storage's error.
    void reload();
    // The lines as they stand, an unsaved edit included.
    QStringList lines() const;
    bool isEditing() const;

    // The handlers of the three buttons.
    void sbtEditBrokenCodeClick();
    void sbtSaveBrokenCodeClick();
    void sbtDiscardBrokenCodeClick();

    QPlainTextEdit& memo() const { return *m_memo; }
    QToolButton& editButton() const { return *m_edit; }
    QToolButton& saveButton() const { return *m_save; }
    QToolButton& discardButton() const { return *m_discard; }

signals:
    // The list was stored with these lines.
    void saved(const QStringList& lines);

private:
    void SetBrokenCodeEditing(bool editing);
    // Runs a handler, showing its error in the error box.
    template <typename Fn>
    void guarded(Fn&& body);

    Storage m_storage;
    QToolButton* m_discard;
    QToolButton* m_edit;
    QToolButton* m_save;
    QPlainTextEdit* m_memo;
    QLabel* m_hint;
};

}  // namespace tessavo::ui
