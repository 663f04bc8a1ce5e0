// The window and its controls. A TForm is built from a stored GtkBuilder
// layout; the controls are views onto widgets of that layout, found by id. The
// window owns the widgets: a control is valid as long as its form.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

struct _GSimpleAction;
struct _GSimpleActionGroup;
struct _GtkBuilder;
struct _GtkCssProvider;
struct _GtkWidget;

namespace kaidoku {

// What a name in the layout's <signal handler="..."> is bound to: a plain
// handler, or one that may set Cancel (the web view's "navigate-error").
using Handler =
    std::variant<std::function<void()>, std::function<void(bool& cancel)>>;
using HandlerTable = std::map<std::string, Handler>;

// A command of the window: its action "win.NAME", which its keys, the menus
// that show it and the accessibility layer all reach.
struct Command {
  std::string name;
  // Its keys in GTK's accelerator syntax ("<Control>r", "F5", "Escape").
  std::vector<std::string> keys;
  std::function<void()> run;
};

struct LayoutResource {
  std::string ui_path;   // GResource path of the GtkBuilder file
  std::string css_path;  // GResource path of its style sheet, or ""
};

struct LayoutText {
  std::string ui;  // GtkBuilder XML
  std::string css;
};

class TForm {
 public:
  // Builds every object of the layout; `window_id` names the KaidokuForm.
  // Throws std::runtime_error when the layout can't be built.
  TForm(const LayoutResource& layout, const char* window_id);
  TForm(const LayoutText& layout, const char* window_id);
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  std::string Caption() const;  // UTF-8
  void SetCaption(const std::string& text_utf8);

  // Shows the window, centred (frame included) on the primary monitor's full
  // area the first time.
  void Show();
  bool Visible() const;
  // The window's icon list (taskbar, title bar): PNG images stored as
  // GResources, smallest first. Throws when one can't be read.
  void SetIcons(const std::vector<std::string>& resource_paths);
  void Close();  // as if the user closed the window

  // Adds the commands to the window's actions, and their keys to the
  // program's one table of accelerators (the same keys for every window).
  // Each run goes through RunGuarded. Throws std::logic_error for a key GTK
  // cannot read.
  void AddCommands(const std::vector<Command>& commands);
  // A check command: activating it (its check item in a menu, by click, key
  // or accessible action) flips its state and calls `toggled(new state)`.
  void AddCheckCommand(const std::string& name, bool state,
                       std::function<void(bool state)> toggled);
  // Sets a check command's state without calling its `toggled`.
  void SetCommandState(const std::string& name, bool state);
  bool CommandState(const std::string& name) const;

  // Test and layer use: the widget with `id`, or throws.
  _GtkWidget* Widget(const char* id) const;
  _GtkWidget* Handle() const { return window_; }

 protected:
  // Connects every <signal> of the layout to the entry of `handlers` with its
  // handler name, each call guarded by RunGuarded, then emits the window's
  // "create" signal once. Throws if the layout names a handler not in the
  // table.
  void BindHandlersAndCreate(const HandlerTable& handlers);

 private:
  // Adds the style sheet (taken; may be null) and finds the window.
  void Build(const char* window_id, _GtkCssProvider* provider);
  void CentreOnPrimaryMonitor();

  // The window's action named `name`; throws when there is none.
  struct _GSimpleAction* Action(const std::string& name) const;

  _GtkBuilder* builder_ = nullptr;
  _GtkWidget* window_ = nullptr;  // a reference held until destruction
  struct _GSimpleActionGroup* actions_ = nullptr;  // owned
  bool shown_ = false;
};

class TControl {
 public:
  TControl(const TForm& form, const char* id) : widget_(form.Widget(id)) {}
  bool Enabled() const;
  void SetEnabled(bool enabled);
  bool Focused() const;
  _GtkWidget* Handle() const { return widget_; }

 private:
  _GtkWidget* widget_;
};

class TPanel : public TControl {
  using TControl::TControl;
};

class TButton : public TControl {
 public:
  using TControl::TControl;
  std::string Caption() const;  // UTF-8, as stored (with GTK's "_" marker)
};

class TEdit : public TControl {
 public:
  using TControl::TControl;
  std::string Text() const;  // UTF-8
  void SetText(const std::string& text_utf8);
};

}  // namespace kaidoku
