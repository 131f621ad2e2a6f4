# Web framework: per-request context, parameter buffer, pages and system pages, validation,
# page state, helpers, settings and the start-up gate, over the container interface.
nv_add_library(qv_fw
  SOURCES
  fwBrowserLink.cpp
  fwBrowserLink.h
  fwComn.cpp
  fwComn.h
  fwContainer.h
  fwException.h
  fwHolders.cpp
  fwHolders.h
  fwLinkSettedParameterHolder.cpp
  fwLinkSettedParameterHolder.h
  fwOrderedFormParser.cpp
  fwOrderedFormParser.h
  fwPage.cpp
  fwPage.h
  fwPageComponent.h
  fwPageInternalError.cpp
  fwPageInternalError.h
  fwRequestBuffer.cpp
  fwRequestBuffer.h
  fwServletStartupCoordinator.cpp
  fwServletStartupCoordinator.h
  fwSettings.cpp
  fwSettings.h
  fwValidation.cpp
  fwValidation.h
  fwWebServerSettings.h
  fwComnCurrentUser.cpp
  fwProgressTracker.cpp
  fwProgressTracker.h
  fwRunner.cpp
  fwRunner.h
  fwRunnerHandler.cpp
  fwRunnerHandler.h
  fwSecurity.cpp
  fwSecurity.h
  gholder/ViewServletDataHolder.cpp
  gholder/ViewServletDataHolder.h
  multipart/qvFileUploadHandler.cpp
  multipart/qvFileUploadHandler.h
  vlanguage/EnVLanguage.cpp
  vlanguage/EnVLanguage.h
  vlanguage/fwVLanguageComn.cpp
  vlanguage/fwVLanguageComn.h
  vlanguage/VLanguageTranslatorFileCleaner.cpp
  vlanguage/VLanguageTranslatorFileCleaner.h
  LIBS qv_commons qv_fwtypes ICU::uc ICU::i18n Threads::Threads)

# The web container over cpp-httplib: a target of its own, so that only applications that
# serve HTTP link the server library.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
nv_add_library(qv_fwhttplib
  SOURCES
  httpcontainer/fwHttpConnection.cpp
  httpcontainer/fwHttpConnection.h
  httpcontainer/fwHttpServer.cpp
  httpcontainer/fwHttpServer.h
  httpcontainer/fwSessionManager.cpp
  httpcontainer/fwSessionManager.h
  LIBS qv_fw qv_commons PkgConfig::CPPHTTPLIB OpenSSL::Crypto Threads::Threads)

# The translation file cleaner: VLanguageTranslatorFileCleaner INPUT OUTPUT.
nv_add_program(VLanguageTranslatorFileCleaner
  SOURCES vlanguage/VLanguageTranslatorFileCleaner_main.cpp
  LIBS qv_fw qv_commons)
