// utility/property_page.cpp
#include "utility/property_page.h"

#include "utility/programs.h"

namespace vlzt {

CTavishPropertyPage::CTavishPropertyPage(int pageIndex, const QString& title, const std::string& helpTopic)
    : m_PageIndex(pageIndex), m_Title(title), m_HelpTopic(helpTopic) {}

bool CTavishPropertyPage::OnInitDialog() { return true; }

bool CTavishPropertyPage::OnSetActive() { return true; }

bool CTavishPropertyPage::OnKillActive() { return true; }

// The base page saves nothing, so an override that saves must itself end with RunApplyClosingStep.
void CTavishPropertyPage::OnOK() { RunApplyClosingStep(); }

bool CTavishPropertyPage::OnApply() {
  OnOK();
  return true;
}

void CTavishPropertyPage::OnHelp() { vlZTUTL_LaunchHelpFile(m_HelpTopic, 1); }

void CTavishPropertyPage::SetModified(bool changed) {
  m_Modified = changed;
  // The sheet is told on every call, even when the mark did not move; a page not yet in a sheet
  // only keeps its mark.
  if (m_Sheet) m_Sheet->PageModified();
}

void CTavishPropertyPage::RunApplyClosingStep() {
  if (m_Sheet) m_Sheet->ApplyClosingStep(*this);
}

// False while the page has no sheet.
bool CTavishPropertyPage::IsApplyEnabled() const { return m_Sheet && m_Sheet->IsApplyEnabled(); }

void CTavishPropertyPage::CreatePageWindow() {
  // The flag makes OnInitDialog run once, however often the sheet asks for the window.
  if (m_HasWindow) return;
  m_HasWindow = true;
  OnInitDialog();
}

}  // namespace vlzt
