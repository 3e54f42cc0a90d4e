-- KorvexKit's entry: UE4SS runs this file in the KorvexKit Lua mod once the
-- kit library (dlls/main.dll) has registered its KorvexKit_ functions. It
-- reads the router's router.toml (Scripts/router.toml) through the kit,
-- builds the Router API (router_api.lua), runs the router's own router.lua
-- when there is one, connects to Korvex with the router's game id and then,
-- every pass of the game's loop, hands Korvex's requests and questions to
-- the router (router_api.lua) and to the kit's answers (queries.lua).
local RouterApi = require("router_api")
local Queries = require("queries")

local PASS_MS = 16

local manifest, problem = RouterApi.load_manifest()
if not manifest then
  KorvexKit_Log("router.toml: " .. tostring(problem))
  return
end
RouterApi.start(manifest)
RouterApi.run_router_script()
KorvexKit_Connect(manifest.game_id or Router.id)

local function pass()
  local ok, failure = pcall(function()
    RouterApi.serve_requests()
    Queries.answer_pending()
  end)
  if not ok then KorvexKit_Log("lua: " .. tostring(failure)) end
  return false -- keeps the loop going
end

-- UE4SS's LoopAsync calls pass every PASS_MS until it returns true; a loader
-- without it gets the same loop here.
local every = LoopAsync or function(ms, body)
  repeat
    Sleep(ms)
  until body()
end
every(PASS_MS, pass)
