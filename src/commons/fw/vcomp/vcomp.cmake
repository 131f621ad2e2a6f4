# Web controls: the component model and public ids, text inputs and hidden fields, check boxes
# and radio buttons, list box and select lists, date and time choosers, links, submit links,
# submit buttons and push buttons.
nv_add_library(qv_fwcomp
  SOURCES
  fwCheckBoxes.cpp
  fwCheckBoxes.h
  fwComponent.cpp
  fwComponent.h
  fwSelectLists.cpp
  fwSelectLists.h
  fwTextInputs.cpp
  fwTextInputs.h
  fwChoosers.cpp
  fwChoosers.h
  fwLinks.cpp
  fwLinks.h
  fwSubmitLinks.cpp
  fwSubmitLinks.h
  fwSubmits.cpp
  fwSubmits.h
  LIBS qv_fw qv_commons qv_fwtypes)

# Query columns into text boxes, text boxes into update builders, query rows into list options:
# the web controls over the SQL layer (which knows nothing of the web layers).
nv_add_library(qv_fwsql
  SOURCES
  qvSQLWebForms.cpp
  qvSQLWebForms.h
  LIBS qv_fwcomp qv_sqllib qv_fw qv_commons)
