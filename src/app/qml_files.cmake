# QML files and resources of the module "Kevra", relative to src/.
set(KEVRA_QML_FILES
  app/Main.qml
  app/MyApp.qml)
set(KEVRA_QML_RESOURCES)
