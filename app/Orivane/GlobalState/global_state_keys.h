// The key tables of the GlobalState tree, one X-macro per node in the order of its properties:
//   K(property, Property, "full.key.path", Kind)   (see app/libs/StateSync/state_sync_keys.h)
// The five enumeration-valued connectivity keys (allowed, current and resolved data link type,
// transport type, signal strength) are Json: they hold bare numbers.
#pragma once

// GlobalState.AccessoriesWarehouse
#define GLOBAL_STATE_ACCESSORIES_WAREHOUSE_KEYS(K) \
  K(lastKnownWhatsNewTimestamp, LastKnownWhatsNewTimestamp, "accessories_warehouse.last_known_whats_new_timestamp", Json) \
  K(newItemsInfo, NewItemsInfo, "accessories_warehouse.new_items_info", Json)

// GlobalState.AppInfo
#define GLOBAL_STATE_APP_INFO_KEYS(K) \
  K(role, Role, "app_info.role", Json) \
  K(serverIdentity, ServerIdentity, "app_info.server_identity", Json) \
  K(clientIdentity, ClientIdentity, "app_info.client_identity", Json)

// GlobalState.Battery
#define GLOBAL_STATE_BATTERY_KEYS(K) \
  K(clientBatteryLevel, ClientBatteryLevel, "battery.client_battery_level", U32) \
  K(clientBatteryCharging, ClientBatteryCharging, "battery.client_battery_charging", Bool) \
  K(serverBatteryLevel, ServerBatteryLevel, "battery.server_battery_level", U32) \
  K(serverBatteryCharging, ServerBatteryCharging, "battery.server_battery_charging", Bool) \
  K(serverUsesBattery, ServerUsesBattery, "battery.server_uses_battery", Bool) \
  K(clientUsesBattery, ClientUsesBattery, "battery.client_uses_battery", Bool)

// GlobalState.Connectivity
#define GLOBAL_STATE_CONNECTIVITY_KEYS(K) \
  K(enabled, Enabled, "connectivity.enabled", Bool) \
  K(connected, Connected, "connectivity.connected", Bool) \
  K(transportType, TransportType, "connectivity.transport_type", Json) \
  K(signalStrength, SignalStrength, "connectivity.signal_strength", Json) \
  K(rtt, Rtt, "connectivity.rtt", F32) \
  K(signalRtt, SignalRtt, "connectivity.signal_rtt", F32) \
  K(wifiEnabled, WifiEnabled, "connectivity.wifi_enabled", Bool) \
  K(usbEnabled, UsbEnabled, "connectivity.usb_enabled", Bool) \
  K(officeMode, OfficeMode, "connectivity.office_mode", Bool) \
  K(showManualWifiButton, ShowManualWifiButton, "connectivity.show_manual_wifi_button", Bool) \
  K(secret, Secret, "connectivity.secret", Json) \
  K(tcpPort, TcpPort, "connectivity.tcp_port", U32) \
  K(udpPort, UdpPort, "connectivity.udp_port", U32) \
  K(wirePort, WirePort, "connectivity.wire_port", U32) \
  K(discoveryPort, DiscoveryPort, "connectivity.discovery_port", U32) \
  K(allowedDataLinkType, AllowedDataLinkType, "connectivity.allowed_data_link_type", Json) \
  K(currentDataLinkType, CurrentDataLinkType, "connectivity.current_data_link_type", Json) \
  K(resolvedDataLinkType, ResolvedDataLinkType, "connectivity.resolved_data_link_type", Json) \
  K(lastKnownHost, LastKnownHost, "connectivity.last_known_host", Json) \
  K(currentWifiSsid, CurrentWifiSsid, "connectivity.current_wifi_ssid", Json) \
  K(directLinkWifiPriorityEnabled, DirectLinkWifiPriorityEnabled, "connectivity.direct_link_wifi_priority_enabled", Bool) \
  K(p2pConnectivityEnabled, P2pConnectivityEnabled, "connectivity.p2p_connectivity_enabled", Bool)

// GlobalState.Drawing
#define GLOBAL_STATE_DRAWING_KEYS(K) \
  K(inputMode, InputMode, "drawing.input_mode", Json) \
  K(automaticallySwitchedToApplePencil, AutomaticallySwitchedToApplePencil, "drawing.automatically_switched_to_apple_pencil", Bool) \
  K(strokePreviewEnabled, StrokePreviewEnabled, "drawing.stroke_preview_enabled", Bool) \
  K(strokePreviewLength, StrokePreviewLength, "drawing.stroke_preview_length", F32) \
  K(strokePreviewColor, StrokePreviewColor, "drawing.stroke_preview_color", Str) \
  K(hideCursorEnabled, HideCursorEnabled, "drawing.hide_cursor_enabled", Bool) \
  K(shouldHideCursor, ShouldHideCursor, "drawing.should_hide_cursor", Bool) \
  K(fingerPenDownDelayTimeInterval, FingerPenDownDelayTimeInterval, "drawing.finger_pen_down_delay_time_interval", F32) \
  K(pencilDrawActive, PencilDrawActive, "drawing.pencil_draw_active", Bool)

// GlobalState.Drawing.PressureSystem
#define GLOBAL_STATE_DRAWING_PRESSURE_SYSTEM_KEYS(K) \
  K(smoothingEnabled, SmoothingEnabled, "drawing.pressure.smoothing_enabled", Bool) \
  K(smoothingFactor, SmoothingFactor, "drawing.pressure.smoothing_factor", F32) \
  K(lastRawPressure, LastRawPressure, "drawing.pressure.last_raw_pressure", F32) \
  K(lastSmoothedPressure, LastSmoothedPressure, "drawing.pressure.last_smoothed_pressure", F32) \
  K(pressureCurveRepository, PressureCurveRepository, "drawing.pressure.pressure_curve_repository", Json) \
  K(activePressureCurveIndex, ActivePressureCurveIndex, "drawing.pressure.active_pressure_curve_index", I32) \
  K(customPressureCurve, CustomPressureCurve, "drawing.pressure.custom_pressure_curve", Json)

// GlobalState.Input
#define GLOBAL_STATE_INPUT_KEYS(K) \
  K(panEnabled, PanEnabled, "input.pan_enabled", Bool) \
  K(pinchEnabled, PinchEnabled, "input.pinch_enabled", Bool) \
  K(rotationEnabled, RotationEnabled, "input.rotation_enabled", Bool) \
  K(tapEnabled, TapEnabled, "input.tap_enabled", Bool)

// GlobalState.Keyboard
#define GLOBAL_STATE_KEYBOARD_KEYS(K) \
  K(layout, Layout, "keyboard.layout", Json) \
  K(keymap, Keymap, "keyboard.keymap", Json) \
  K(keyRepeatDelay, KeyRepeatDelay, "keyboard.key_repeat_delay", F32) \
  K(keyRepeatInterval, KeyRepeatInterval, "keyboard.key_repeat_interval", F32) \
  K(displayFunctionKeys, DisplayFunctionKeys, "keyboard.display_function_keys", Bool) \
  K(capsLockActive, CapsLockActive, "keyboard.caps_lock_active", Bool)

// GlobalState.Vexa
#define GLOBAL_STATE_VEXA_KEYS(K) \
  K(serviceDidInit, ServiceDidInit, "vexa.service_did_init", Bool) \
  K(devicePlugged, DevicePlugged, "vexa.device_plugged", Bool) \
  K(deviceType, DeviceType, "vexa.device_type", Json) \
  K(displayStreamable, DisplayStreamable, "vexa.display_streamable", Bool) \
  K(reconfiguring, Reconfiguring, "vexa.reconfiguring", Bool) \
  K(testMode, TestMode, "vexa.test_mode", Bool) \
  K(telepromptMode, TelepromptMode, "vexa.teleprompt_mode", Bool) \
  K(retinaEnabled, RetinaEnabled, "vexa.retina_enabled", Bool) \
  K(retinaRequested, RetinaRequested, "vexa.retina_requested", Bool) \
  K(arrangement, Arrangement, "vexa.arrangement", Json) \
  K(lastVexaFrame, LastVexaFrame, "vexa.last_vexa_frame", Json) \
  K(setupProgress, SetupProgress, "vexa.setup_progress", F32) \
  K(shouldReplug, ShouldReplug, "vexa.should_replug", Bool) \
  K(initUpdateRun, InitUpdateRun, "vexa.init_update_run", Bool) \
  K(initUpdateFailedAttempts, InitUpdateFailedAttempts, "vexa.init_update_failed_attempts", U8) \
  K(maxResolution, MaxResolution, "vexa.max_resolution", Json) \
  K(maxRefreshRate, MaxRefreshRate, "vexa.max_refresh_rate", F32) \
  K(virtualDisplayMode, VirtualDisplayMode, "vexa.virtual_display_mode", Json)

// GlobalState.Screen
#define GLOBAL_STATE_SCREEN_KEYS(K) \
  K(allScreens, AllScreens, "screen.all_screens", Json) \
  K(selectedScreenIndex, SelectedScreenIndex, "screen.selected_screen_index", I32) \
  K(needsRefreshId, NeedsRefreshId, "screen.needs_refresh_id", U8) \
  K(rotationEnabled, RotationEnabled, "screen.rotation_enabled", Bool) \
  K(currentRotation, CurrentRotation, "screen.current_rotation", I32)

// GlobalState.Orivane
#define GLOBAL_STATE_ORIVANE_KEYS(K) \
  K(screenIdentifier, ScreenIdentifier, "orivane.screen_identifier", Json) \
  K(screenSize, ScreenSize, "orivane.screen_size", Json) \
  K(selectedFrame, SelectedFrame, "orivane.selected_frame", Json) \
  K(clientSize, ClientSize, "orivane.client_size", Json) \
  K(proportionalResize, ProportionalResize, "orivane.proportional_resize", Bool)

// GlobalState.User
#define GLOBAL_STATE_USER_KEYS(K) \
  K(name, Name, "user.name", Str) \
  K(company, Company, "user.company", Str) \
  K(email, Email, "user.email", Str)

// GlobalState.Video
#define GLOBAL_STATE_VIDEO_KEYS(K) \
  K(useRetinaResolution, UseRetinaResolution, "video.use_retina_resolution", Bool) \
  K(useColorSync, UseColorSync, "video.use_color_sync", Bool) \
  K(codecEngineVersion, CodecEngineVersion, "video.codec_engine_version", Json) \
  K(computeMode, ComputeMode, "video.compute_mode", Json) \
  K(rateControlMode, RateControlMode, "video.rate_control_mode", Json) \
  K(manualRateControlMeteredThroughput, ManualRateControlMeteredThroughput, "video.manual_rate_control_metered_throughput", U32) \
  K(debugOverlayFlags, DebugOverlayFlags, "video.debug_overlay_flags", U8) \
  K(preferredCodecMode, PreferredCodecMode, "video.preferred_codec_mode", Json)

// GlobalState.Workspace
#define GLOBAL_STATE_WORKSPACE_KEYS(K) \
  K(visible, Visible, "workspace.visible", Bool) \
  K(moveZoomModeEnabled, MoveZoomModeEnabled, "workspace.move_zoom_mode_enabled", Bool) \
  K(vexaSettingsEnabled, VexaSettingsEnabled, "workspace.vexa_settings_enabled", Bool) \
  K(ringCenterPoint, RingCenterPoint, "workspace.ring_center_point", Json) \
  K(sidebarHidden, SidebarHidden, "workspace.sidebar_hidden", Bool) \
  K(optionsKeysHidden, OptionsKeysHidden, "workspace.options_keys_hidden", Bool) \
  K(useTranslucentSidebar, UseTranslucentSidebar, "workspace.use_translucent_sidebar", Bool) \
  K(sidebarPosition, SidebarPosition, "workspace.sidebar_position", Json) \
  K(optionsKeysPosition, OptionsKeysPosition, "workspace.options_keys_position", Json) \
  K(sidebarAccessMode, SidebarAccessMode, "workspace.sidebar_access_mode", Json) \
  K(workspacePaneSelected, WorkspacePaneSelected, "workspace.workspace_pane_selected", Bool) \
  K(frontmostApp, FrontmostApp, "workspace.frontmost_app", Json) \
  K(platform, Platform, "workspace.platform", Json) \
  K(hasImportedLegacy, HasImportedLegacy, "workspace.has_imported_legacy", Bool)

// GlobalState.Workspace.RecentAppSystem
#define GLOBAL_STATE_WORKSPACE_RECENT_APP_SYSTEM_KEYS(K) \
  K(recentAppRepository, RecentAppRepository, "workspace.recent_apps.recent_app_repository", Json) \
  K(launchAppRequest, LaunchAppRequest, "workspace.recent_apps.launch_app_request", Json)

// GlobalState.Workspace.AppProfileRepo
#define GLOBAL_STATE_WORKSPACE_APP_PROFILE_REPO_KEYS(K) \
  K(defaultWinProfile, DefaultWinProfile, "workspace.app_profile_repository.default_win_profile", Json) \
  K(defaultMacProfile, DefaultMacProfile, "workspace.app_profile_repository.default_mac_profile", Json) \
  K(winProfiles, WinProfiles, "workspace.app_profile_repository.win_profiles", Json) \
  K(macProfiles, MacProfiles, "workspace.app_profile_repository.mac_profiles", Json) \
  K(winAppPresetProfileRepo, WinAppPresetProfileRepo, "workspace.app_profile_repository.win_app_preset_profile_repo", Json) \
  K(macAppPresetProfileRepo, MacAppPresetProfileRepo, "workspace.app_profile_repository.mac_app_preset_profile_repo", Json)

// GlobalState.Debug
#define GLOBAL_STATE_DEBUG_KEYS(K) \
  K(cursorRendering, CursorRendering, "debug.cursor_rendering", Json) \
  K(dumpVexaEdid, DumpVexaEdid, "debug.dump_vexa_edid", Bool)
