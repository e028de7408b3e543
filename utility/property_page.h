// utility/property_page.h
// CTavishPropertyPage: what every page of the sheet is to the sheet. A page is only its own
// content: it builds and loads its controls in OnInitDialog, checks them in OnKillActive,
// saves them in OnOK (ending with RunApplyClosingStep) and reports changes with
// SetModified; the sheet does the rest.
#pragma once
#include <QIcon>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

namespace vlzt {

class CTavishPropertyPage;

// What a page asks of the sheet that holds it.
class CPageHost {
 public:
  virtual bool IsApplyEnabled() const = 0;
  // A page's changed mark moved.
  virtual void PageModified() = 0;
  virtual void ApplyClosingStep(CTavishPropertyPage& page) = 0;

 protected:
  ~CPageHost() = default;
};

class CTavishPropertyPage : public QWidget {
  Q_OBJECT

 public:
  // `pageIndex` is the page's place in the sheet (0 to 3); `helpTopic` the anchor of the
  // help file its Help command opens ("#Alerting").
  CTavishPropertyPage(int pageIndex, const QString& title, const std::string& helpTopic);

  int PageIndex() const { return m_PageIndex; }
  const QString& Title() const { return m_Title; }
  const std::string& HelpTopic() const { return m_HelpTopic; }
  CPageHost* Sheet() const { return m_Sheet; }

  // The page's window exists once the page has been shown (page 0 from the start); only such
  // pages save, and answer the page-order query.
  bool HasWindow() const { return m_HasWindow; }

  // Each time the page is shown; false leaves it.
  virtual bool OnSetActive();
  // Before the page is left, and before OK or Apply while it is the active page: false
  // refuses, the page stays and nothing is saved.
  virtual bool OnKillActive();
  // Saves every value of the page, changed or not, then runs the apply closing step. The
  // page that saves nothing only runs the step.
  virtual void OnOK();
  // OK and Apply: OnOK, then success.
  virtual bool OnApply();
  // The Help command: the page's topic of the help file.
  virtual void OnHelp();

  // The page-order query of the apply closing step: true when the asking page's index is
  // lower than this page's.
  bool QueryPageOrder(int askingPageIndex) const { return askingPageIndex < m_PageIndex; }

  // A closing page that decides itself whether the service restarts without asking returns
  // its choice; nullopt takes the stored "StartAutomatically" flag.
  virtual std::optional<bool> RestartAutomatically() const { return std::nullopt; }

  // Marks the page changed (enables the sheet's Apply button) or unchanged.
  void SetModified(bool changed = true);
  bool IsModified() const { return m_Modified; }

 protected:
  // First showing: builds the controls and loads their values; the sheet calls it once.
  virtual bool OnInitDialog();
  // Writes the time-stamp and restarts the service (or asks to) when this page closes the
  // apply (see CTavishMonitorSheet::ApplyClosingStep).
  void RunApplyClosingStep();
  // True while the sheet's Apply button is enabled (some page has changes not applied).
  bool IsApplyEnabled() const;

 private:
  friend class CTavishMonitorSheet;
  void CreatePageWindow();

  int m_PageIndex;
  QString m_Title;
  std::string m_HelpTopic;
  CPageHost* m_Sheet = nullptr;
  bool m_HasWindow = false;
  bool m_Modified = false;
};

}  // namespace vlzt
