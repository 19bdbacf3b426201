talvenor_test(test_audio_model LABEL unit SOURCES audio/test_audio.cpp LIBS talvenor_model)
talvenor_test(test_audio_files LABEL unit SOURCES audio/test_audio_files.cpp LIBS talvenor_store)
talvenor_test(test_audio_playback LABEL gui SOURCES audio/test_audio_playback.cpp LIBS talvenor_ui)
talvenor_test(test_audio_editor LABEL gui SOURCES audio/test_audio_editor.cpp LIBS talvenor_ui)
talvenor_test(test_audio_flow LABEL e2e SOURCES audio/test_audio_flow.cpp
  LIBS talvenor_controller talvenor_test_raw_mcp)
add_dependencies(test_audio_flow talvenor-core talvenor_runtime_folder)
talvenor_test(test_audio_import LABEL e2e SOURCES audio/test_audio_import.cpp
  LIBS talvenor_controller)
add_dependencies(test_audio_import talvenor-core talvenor_runtime_folder)
talvenor_test(test_audio_refresh LABEL gui SOURCES audio/test_audio_refresh.cpp
  LIBS talvenor_controller)
# Starts its own PulseAudio daemon with a null sink and records it with parec.
talvenor_test(test_audio_output LABEL e2e SOURCES audio/test_audio_output.cpp
  LIBS talvenor_controller)
