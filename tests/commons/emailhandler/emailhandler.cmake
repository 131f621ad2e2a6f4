# E-mail: the message builder (headers, refused line breaks, dates) and the sender against real
# SMTP sinks (Postfix's smtp-sink with refusals, disconnects and stalls; aiosmtpd).
nv_add_test(commons_emailhandler_message_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MailMessage_test.cpp
  LIBS qv_processmonitor)

nv_add_test(commons_emailhandler_sink_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EmailHandler_test.cpp
  LIBS qv_processmonitor LABELS e2e)
