-- Ardour 7, headless on the dummy backend: load Orvel (VST3 and LV2) into mono and stereo tracks,
-- check its parameters, move "Master Out" through its automation control and read the track's meter.
-- The dummy device "DC -6dBFS (+.5)" feeds 0.5 into every capture port.
local workdir = os.getenv("ORVEL_HOST_WORKDIR")
local vst3dir = os.getenv("ORVEL_VST3_DIR")
local lv2uri = os.getenv("ORVEL_LV2_URI")
ARDOUR.config():set_plugin_path_vst3(vst3dir)
ARDOUR.config():set_meter_falloff(1000)
local be = AudioEngine:set_backend("None (Dummy)", "", "")
be:set_device_name("DC -6dBFS (+.5)")
assert(create_session(workdir .. "/ardsess", "ardsess", 48000), "session")

local fails, passes = 0, 0
local function check(what, ok, detail)
  if ok then passes = passes + 1 else fails = fails + 1 end
  print(string.format("%-4s %s  %s", ok and "ok" or "FAIL", what, detail or ""))
end

local expected = { "Input Trim", "Bypass Squeeze", "Bypass Ompf", "Bypass Pump", "Bypass Crush", "Bypass Grit",
  "Crossover Freq", "Link Levels", "Body Mute", "Body Solo", "Squeeze Amount", "Ompf Intensity", "Ompf Focus",
  "Pump Depth", "Pump Sync", "Body Level", "Neck Mute", "Neck Solo", "Crush Input", "Crush Output", "Grit Drive",
  "Grit Color", "Neck Level", "Master Out", "Bypass", "Mix", "Body Mono", "Low Cut", "Body Tone", "Neck Tone" }
local ids = { "inputTrim", "bypassSqueeze", "bypassOmpf", "bypassPum", "bypassCrush", "bypassGrit", "xover", "link",
  "bodyMute", "bodySolo", "squeeze", "ompf", "ompfFocus", "pum", "pumSync", "bodyLevel", "neckMute", "neckSolo",
  "crushIn", "crushOut", "gritDrive", "gritColor", "neckLevel", "master", "bypass", "mix", "bodyMono", "lowCut",
  "bodyTone", "neckTone" }

-- Waits are counted in audio the engine has processed, not in wall time, which a busy machine stretches;
-- the deadline only ends a wait on an engine that has stopped.
local rate = Session:nominal_sample_rate()
local function wait_until(what, done)
  local deadline = os.time() + 30
  while not done() do
    if os.time() > deadline then
      check("engine keeps running: " .. what, false, "no progress in 30 s")
      return false
    end
    ARDOUR.LuaAPI.usleep(5000)
  end
  return true
end

-- The track's meter once it holds still: at least 0.1 s of audio after the change (it reaches the
-- plug-in at the next cycle) and then 0.1 s without moving by 0.01 dB (the 50 ms fades and smoothing are over).
local function level(t)
  local function read() return t:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak) end
  local start = AudioEngine:processed_samples()
  local last, since = read(), start
  wait_until("meter settles", function()
    local now, v = AudioEngine:processed_samples(), read()
    if not (math.abs(v - last) <= 0.01) then last, since = v, now end -- silence (-inf) never counts as settled
    return now - start >= 0.1 * rate and now - since >= 0.1 * rate
  end)
  return last
end

local formats = {
  -- VST3 parameters are normalised: master's range is -24..12 dB.
  { "VST3", "ABCDEF019182FAEB4E72766B4F72766C", ARDOUR.PluginType.VST3, function(id) for i, v in ipairs(ids) do if v == id then return expected[i] end end end,
    function(db) return (db + 24) / 36 end },
  -- JUCE's LV2 parameters are properties with plain values, named after their URI.
  { "LV2", lv2uri, ARDOUR.PluginType.LV2, function(id) return "property-" .. lv2uri .. ":" .. id end,
    function(db) return db end },
}

for _, f in ipairs(formats) do
  for _, channels in ipairs({ 2, 1 }) do
    local tag = f[1] .. " " .. (channels == 2 and "stereo" or "mono")
    local t = Session:new_audio_track(channels, channels, nil, 1, tag, ARDOUR.PresentationInfo.max_order,
      ARDOUR.TrackMode.Normal, true):front()
    t:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
    local proc = ARDOUR.LuaAPI.new_plugin(Session, f[2], f[3], "")
    if proc:isnil() then
      check(tag .. ": plug-in loads", false)
      goto continue
    end
    check(tag .. ": plug-in loads", true)
    t:add_processor_by_index(proc, 0, nil, true)
    do
      local controls = {}
      for p in proc:to_automatable():all_automatable_params():iter() do
        local c = proc:to_automatable():automation_control(p, false)
        controls[c:name()] = c
      end
      local found = 0
      for _, id in ipairs(ids) do if controls[f[4](id)] then found = found + 1 end end
      check(tag .. ": all 30 parameters exposed by name", found == 30, found .. " of 30")

      local latency = proc:to_insert():signal_latency()
      check(tag .. ": reported latency 7 samples", latency == 7, "latency " .. tostring(latency))

      local base = level(t)
      check(tag .. ": DC passes at unity with the defaults", math.abs(base - (-6.02)) < 0.2, string.format("%.2f dB", base))
      local master = controls[f[4]("master")]
      if master then
        master:set_value(f[5](-12), PBD.GroupControlDisposition.NoGroup)
        local got = level(t)
        check(tag .. ": output follows Master Out -12 dB", math.abs(got - (-18.06)) < 0.3, string.format("%.2f dB", got))
        -- Power off crossfades to the (delayed) input, so master no longer applies.
        local bypass = controls[f[4]("bypass")]
        if bypass then
          bypass:set_value(1, PBD.GroupControlDisposition.NoGroup)
          local off = level(t)
          check(tag .. ": Bypass crossfades to the input", math.abs(off - (-6.02)) < 0.2, string.format("%.2f dB", off))
          bypass:set_value(0, PBD.GroupControlDisposition.NoGroup)
        end
        master:set_value(f[5](0), PBD.GroupControlDisposition.NoGroup)
      end
    end
    t:remove_processor(proc, nil, true)
    ::continue::
  end
end

-- In LV2 "bypass" is Orvel's own parameter (JUCE's wrapper would otherwise rewrite it from the "enabled" port
-- every block). Setting it must give the input exactly, 7 samples late: a pattern generator feeds the plug-in
-- and a probe after it reports the delay at which its output is that pattern (-1: none is).
do
  local tag = "LV2 bypass"
  local t = Session:new_audio_track(2, 2, nil, 1, tag, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,
    true):front()
  t:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  local gen = ARDOUR.LuaAPI.new_luaproc(Session, "Orvel test pattern")
  local probe = ARDOUR.LuaAPI.new_luaproc(Session, "Orvel delay probe")
  local proc = ARDOUR.LuaAPI.new_plugin(Session, lv2uri, ARDOUR.PluginType.LV2, "")
  if gen:isnil() or probe:isnil() or proc:isnil() then
    check(tag .. ": pattern, probe and plug-in load", false)
  else
    -- Each goes in front of the last: pattern, Orvel, probe.
    t:add_processor_by_index(probe, 0, nil, true)
    t:add_processor_by_index(proc, 0, nil, true)
    t:add_processor_by_index(gen, 0, nil, true)
    local bypass
    for p in proc:to_automatable():all_automatable_params():iter() do
      local c = proc:to_automatable():automation_control(p, false)
      if c:name() == "property-" .. lv2uri .. ":bypass" then bypass = c end
    end
    -- What the probe found once it has seen 0.2 s of audio after the change: past the 50 ms power fade.
    local shm = probe:to_insert():plugin(0):to_luaproc():shmem()
    local cycles = math.ceil(0.2 * rate / Session:get_block_size())
    local function delay()
      local from = shm:atomic_get_int(1)
      wait_until("probe runs", function() return shm:atomic_get_int(1) - from >= cycles end)
      return shm:atomic_get_int(0), shm:atomic_get_int(1)
    end
    local on = delay()
    check(tag .. ": processing, the output is not the bare input", on == -1, "delay " .. tostring(on))
    if bypass then
      bypass:set_value(1, PBD.GroupControlDisposition.NoGroup)
      local d1, c1 = delay()
      local d2, c2 = delay()
      check(tag .. ": Bypass gives the input 7 samples late, and stays", d1 == 7 and d2 == 7 and c2 > c1,
        string.format("delay %s then %s, value %s", tostring(d1), tostring(d2), tostring(bypass:get_value())))
      bypass:set_value(0, PBD.GroupControlDisposition.NoGroup)
      local back = delay()
      check(tag .. ": Bypass off processes again", back == -1, "delay " .. tostring(back))
      -- Ardour's own bypass keeps the plug-in running and switches its "enabled" port: the same delayed
      -- input, while "bypass" stays off.
      local insert = proc:to_insert()
      insert:enable(false)
      local hd = delay()
      check(tag .. ": Ardour's bypass (the enabled port) gives the input 7 samples late", hd == 7 and proc:active()
        and bypass:get_value() == 0, string.format("delay %s, active %s, Bypass %s", tostring(hd),
        tostring(proc:active()), tostring(bypass:get_value())))
      insert:enable(true)
      local he = delay()
      check(tag .. ": enabled again, it processes again", he == -1, "delay " .. tostring(he))
    else
      check(tag .. ": Bypass parameter found", false)
    end
  end
end

close_session()
print(string.format("%d passed, %d failed", passes, fails))
if fails > 0 then os.exit(1) end
