# Web controls: the component model and public ids, text inputs and hidden fields, check boxes
# and radio buttons, list box and select lists.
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
  LIBS qv_fw qv_commons qv_fwtypes)
