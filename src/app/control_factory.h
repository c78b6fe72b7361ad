// Builds the widgets of a dialog template: one widget per row, a child of the
// given parent, with absolute geometry in pixels. Rows are created in tab
// order, so the focus chain follows the template.
#pragma once

#include <map>

#include <QWidget>

#include "app/dialog_units.h"
#include "pages/page_templates.h"

namespace vorn::app {

// The property that carries a widget's control ID (labels have none).
inline constexpr char kControlIdProperty[] = "vornControlId";

// The widgets by control ID; rows without an ID are built but not listed.
using ControlMap = std::map<int, QWidget*>;

ControlMap Controls_Build(const DialogTemplate& dialog, QWidget* parent, const DialogUnits& units);

} // namespace vorn::app
