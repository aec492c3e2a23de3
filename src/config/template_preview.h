// The template editor's preview pane: the template under the editor's cursor drawn as the
// printer would print it (tags shown as their own text), redrawn a moment after the user stops
// typing, with the renderer's warnings and the template check's findings under it; choosing
// one puts the editor's cursor on its place.
#pragma once

#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QListWidget;

class TemplatePreview : public QWidget {
  public:
    using TextSource = std::function<std::string()>; // the editor's text: bytes, CR LF
    using CursorSource = std::function<long()>;      // the cursor's byte position in it
    using GoTo = std::function<void(long position)>; // select the byte there and focus

    static constexpr int kPauseMs = 250; // typing pause before a redraw

    TemplatePreview(QWidget* parent, TextSource text, CursorSource cursor, GoTo go);

    // A redraw after the next pause in calls; every call starts the pause again.
    void Schedule();
    // Draws now.
    void Redraw();

    int Redraws() const { return m_redraws; }
    int TemplateShown() const { return m_template; } // its number, -1 for none
    const QImage& Label() const { return m_label; }  // at the printer's dots, null for none
    QStringList Messages() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ShowScaled();

    TextSource m_text;
    CursorSource m_cursor;
    GoTo m_go;
    QTimer m_pause;
    QLabel* m_title;
    QLabel* m_image;
    QListWidget* m_messages;
    QImage m_label;
    int m_template = -1;
    int m_redraws = 0;
};
