# Embedding interface: sign-up and send for a host program, over the command-line client.
nv_add_library(nv_api
  SOURCES
  AsyncThreadsList.cpp
  AsyncThreadsList.h
  Endpoint.cpp
  Endpoint.h
  OperationException.h
  OutboundMessage.cpp
  OutboundMessage.h
  ParameterException.h
  SendMessageStatusCallback.h
  SendMsgAsyncThread.cpp
  SendMsgAsyncThread.h
  SignupCodeProvider.h
  SignupInfo.cpp
  SignupInfo.h
  LIBS nv_cli)
