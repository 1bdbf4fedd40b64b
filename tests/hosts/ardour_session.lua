-- Drives a headless Ardour session for the Ardour host test (run by ardour7-lua, which runs
-- Ardour's engine on its Dummy backend, in real time).
--
--   make DIR NAME RATE FORMAT [PARAM=VALUE ...]
--       A new session at RATE with two stereo tracks whose outputs feed the master bus: "VX-7
--       track", carrying VX-7 as FORMAT ("VST3" or "LV2") with the given parameters set, and
--       "Reference", with no plug-in, on which the test places a click after the signal to see
--       where the host's render puts it (see add-region in ardour_session.py); saved.
--       Parameters go by the name of their control; VST3 ones with their normalised value
--       ("Output Gain=0.625"), LV2 ones (control ports) with their plain value ("Output Gain=6"),
--       as each host interface takes them.
--   learn DIR NAME PARAM
--       Loads the session, rolls the transport from the start, switches the learn parameter
--       PARAM on as above (e.g. "Learn=1") and waits out the learning run; then prints what the
--       host shows of every parameter and saves the session.
--   show DIR NAME
--       Loads the session and prints what the host shows of every parameter: a line
--       "value NAME=VALUE" each, with " (switch)" after the controls it shows as on/off switches.
-- Any failure ends the script with an error, which the calling test reports.

local command = arg[1]

local function vx7_insert(session)
    for route in session:get_routes():iter() do
        local proc = route:nth_plugin(0)
        if not proc:isnil() then
            return proc
        end
    end
    error("no track carries a plug-in")
end

-- Every automatable parameter of the insert, by the name the host gives its control.
local function controls(proc)
    local found = {}
    local automatable = proc:to_automatable()
    for _, param in ipairs(automatable:all_automatable_params():table()) do
        local control = automatable:automation_control(param, false)
        if not control:isnil() then
            local name = control:name():gsub("^property%-.*:", "")
            found[name] = control
        end
    end
    return found
end

local function set_parameter(proc, assignment)
    local name, value = assignment:match("^(.-)=(.*)$")
    local control = controls(proc)[name]
    assert(control, "the host shows no parameter named " .. tostring(name))
    control:set_value(tonumber(value), PBD.GroupControlDisposition.NoGroup)
end

local function show(proc)
    local names = {}
    local found = controls(proc)
    for name in pairs(found) do
        names[#names + 1] = name
    end
    table.sort(names)
    for _, name in ipairs(names) do
        local control = found[name]
        print(string.format("value %s=%.6g%s", name, control:get_value(),
                            control:desc().toggled and " (switch)" or ""))
    end
end

-- Lets the engine run a while, so that what was set reaches the plug-in.
local function settle(seconds)
    ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
end

if command == "make" then
    local dir, name, rate, format = arg[2], arg[3], tonumber(arg[4]), arg[5]
    local session = create_session(dir, name, rate)
    assert(session, "could not create the session")
    local function new_track(track_name)
        local tracks = session:new_audio_track(2, 2, nil, 1, track_name, ARDOUR.PresentationInfo.max_order,
                                               ARDOUR.TrackMode.Normal, true, false)
        assert(tracks:size() == 1, "could not add the track " .. track_name)
        local track = tracks:front()
        for channel = 0, 1 do
            local port = track:output():audio(channel)
            port:disconnect_all()
            assert(port:connect("Master/audio_in " .. (channel + 1)) == 0, "could not connect the track " .. track_name)
        end
        return track
    end
    local track = new_track("VX-7 track")
    new_track("Reference")

    local kinds = { VST3 = { ARDOUR.PluginType.VST3, "VX-7" },
                    LV2 = { ARDOUR.PluginType.LV2, "https://velmora.audio/plugins/vx7" } }
    assert(kinds[format], "unknown format " .. tostring(format))
    local proc = ARDOUR.LuaAPI.new_plugin(session, kinds[format][2], kinds[format][1], "")
    assert(not proc:isnil(), "the host did not find VX-7 as " .. format)
    assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "could not insert the plug-in")

    for i = 6, #arg do
        set_parameter(proc, arg[i])
    end
    settle(0.5)
    session:save_state("", false, false, false, false, false)
    close_session()
elseif command == "learn" then
    local session = load_session(arg[2], arg[3])
    assert(session, "could not load the session")
    local proc = vx7_insert(session)
    session:goto_start(false)
    session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    settle(0.5)
    assert(session:transport_rolling(), "the transport does not roll")
    set_parameter(proc, arg[4])
    settle(8.6)   -- a learning run lasts eight seconds
    session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    settle(0.5)
    show(proc)
    session:save_state("", false, false, false, false, false)
    close_session()
elseif command == "show" then
    local session = load_session(arg[2], arg[3])
    assert(session, "could not load the session")
    settle(0.5)
    show(vx7_insert(session))
    close_session()
else
    error("usage: make|learn|show ...")
end
