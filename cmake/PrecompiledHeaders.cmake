# Precompiled headers. Nearly every file of the client includes Qt's core and network classes,
# QCoro and the JSON library; parsing them once per target instead of once per file roughly halves
# a build. -DKEVRA_PRECOMPILED_HEADERS=OFF builds without, to check that each file includes what
# it uses. Targets opt in with target_precompile_headers(<target> PRIVATE ${KEVRA_COMMON_HEADERS})
# and then kevra_skip_precompiled_headers_in_generated_sources(<target>).

option(KEVRA_PRECOMPILED_HEADERS "Precompile the headers most files include" ON)
set(KEVRA_COMMON_HEADERS
  <QObject> <QString> <QList> <QByteArray> <QUrl> <QNetworkReply>
  <QCoroTask> <nlohmann/json.hpp>
  <functional> <memory> <optional> <string> <vector>)

# The sources Qt generates (QML compiled to C++, type registrations, resources, the moc
# bundle) include none of those headers; loading the precompiled ones would only slow them.
function(kevra_skip_precompiled_headers_in_generated_sources target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(binary_dir ${target} BINARY_DIR)
  list(APPEND sources ${binary_dir}/${target}_autogen/mocs_compilation.cpp)
  foreach(source IN LISTS sources)
    if(source MATCHES "(qmlcache|qmltyperegistrations|_autogen/|\\.rcc/|qrc_)")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
