-- The Router API that router.lua is written against: `Router` (the
-- router.toml as Lua tables, the blocks' functions) and `Game` (the game's
-- objects through UE4SS's Lua functions: FindFirstOf, FindAllOf,
-- StaticFindObject and the objects' own methods). Also the kit's side of the
-- host's requests: spawns, actions and teleports go to the router's block
-- functions, and each request gets its reply.
local RouterApi = {}

local blocks = {} -- block id -> the table given to Router.block

-- A router.toml as the kit hands it over (a Lua chunk): the table, or nil
-- and the error text. Without `chunk`, the mod folder's Scripts/router.toml.
function RouterApi.load_manifest(chunk)
  local made, problem = load(chunk or KorvexKit_Router(), "=router.toml", "t", {})
  if not made then return nil, problem end
  return made()
end

local function block_ids(manifest)
  local ids = {}
  for _, block in ipairs(manifest.block or {}) do ids[block.id] = block end
  return ids
end

-- A fresh Router for `manifest`; the blocks' functions are router.lua's to give again.
function RouterApi.start(manifest)
  blocks = {}
  local known = block_ids(manifest)
  local router = manifest.router or {}
  Router = {
    id = router.id,
    name = router.name,
    data = manifest,
    settings = {},
    block = function(id)
      if not known[id] then error("router.toml has no block `" .. tostring(id) .. "`", 2) end
      return function(functions)
        blocks[id] = functions
      end
    end,
  }
end

-- What start replaces, to put back when a reload fails.
function RouterApi.save() return { router = Router, blocks = blocks } end

function RouterApi.restore(saved)
  Router, blocks = saved.router, saved.blocks
end

-- router.lua beside main.lua, when the router has one.
function RouterApi.run_router_script()
  local ok, failure = pcall(require, "router")
  if not ok and not tostring(failure):find("module 'router' not found", 1, true) then
    KorvexKit_Log("router.lua: " .. tostring(failure))
  end
end

-- The block function `name` of the first block that has it (with `key`
-- looked up in it when given), or nil.
function RouterApi.block_function(name, key)
  for _, functions in pairs(blocks) do
    local found = functions[name]
    if found ~= nil and key ~= nil then found = type(found) == "table" and found[key] or nil end
    if type(found) == "function" then return found end
  end
  return nil
end

local function called(fn, ...)
  local ok, result = pcall(fn, ...)
  if not ok then
    KorvexKit_Log("router.lua: " .. tostring(result))
    return nil
  end
  return result
end

-- Korvex's spawns, actions and teleports, each answered.
function RouterApi.serve_requests()
  while true do
    local id, kind, x, y, z, yaw = KorvexKit_NextSpawn()
    if not id then break end
    local spawn = RouterApi.block_function("spawn", kind)
    local made = spawn and called(spawn, { X = x, Y = y, Z = z }, { Pitch = 0, Yaw = yaw, Roll = 0 }, {})
    KorvexKit_Reply(id, made ~= nil and made ~= false and 1 or 0)
  end
  while true do
    local result = { KorvexKit_NextAction() }
    local id, entity, name = result[1], result[2], result[3]
    if not id then break end
    local action = RouterApi.block_function("actions", name)
    local done = action and called(action, entity, { table.unpack(result, 4) })
    KorvexKit_Reply(id, done and 1 or 0)
  end
  while true do
    local id = KorvexKit_NextTeleport()
    if not id then break end
    KorvexKit_Reply(id, 0) -- the router API has no teleport of its own
  end
end

-- Game: nil wherever UE4SS's functions are missing or an object isn't live.
Game = {}

local function ue4ss(name) return rawget(_G, name) end

function Game.valid(o)
  if o == nil then return false end
  local ok, valid = pcall(function() return o:IsValid() end)
  return ok and valid == true
end

function Game.time() return os.clock() end

function Game.log(fmt, ...) KorvexKit_Log(string.format(fmt, ...)) end

-- The valid object UE4SS's finder `finder` gives for `what`, or nil.
local function found(finder, what)
  local find = ue4ss(finder)
  local o = find and find(what)
  return Game.valid(o) and o or nil
end

function Game.find(class) return found("FindFirstOf", class) end

function Game.find_all(class)
  local find = ue4ss("FindAllOf")
  local live = {}
  for _, o in ipairs(find and find(class) or {}) do
    if Game.valid(o) then live[#live + 1] = o end
  end
  return live
end

function Game.object(path) return found("StaticFindObject", path) end

function Game.class(path)
  local o = Game.object(path)
  if o == nil and ue4ss("LoadAsset") then
    pcall(LoadAsset, path)
    o = Game.object(path)
  end
  return o
end

local function text_of(value)
  local ok, text = pcall(function() return value:ToString() end)
  return ok and text or nil
end

function Game.class_name(o)
  if not Game.valid(o) then return nil end
  local ok, name = pcall(function() return o:GetClass():GetFName() end)
  return ok and text_of(name) or nil
end

function Game.full_name(o)
  if not Game.valid(o) then return nil end
  local ok, name = pcall(function() return o:GetFullName() end)
  return ok and name or nil
end

function Game.is_a(o, class)
  if not Game.valid(o) then return false end
  if type(class) == "string" then class = Game.class(class) end
  local ok, is = pcall(function() return o:IsA(class) end)
  return ok and is == true
end

-- "Health.Health": each step a field of the one before.
function Game.get(o, path)
  local value = o
  for field in tostring(path):gmatch("[^.]+") do
    if value == nil then return nil end
    local ok, next_value = pcall(function() return value[field] end)
    if not ok then return nil end
    value = next_value
  end
  return value
end

function Game.set(o, path, value)
  local owner_path, field = tostring(path):match("^(.*)%.([^.]+)$")
  local owner = owner_path and Game.get(o, owner_path) or o
  field = field or path
  if owner == nil then return false end
  return (pcall(function() owner[field] = value end))
end

function Game.call(o, name, ...)
  if not Game.valid(o) then return nil end
  local args = table.pack(...)
  local ok, result = pcall(function() return o[name](o, table.unpack(args, 1, args.n)) end)
  return ok and result or nil
end

function Game.controller() return Game.find("PlayerController") end

function Game.player()
  local controller = Game.controller()
  local pawn = controller and Game.get(controller, "Pawn")
  return Game.valid(pawn) and pawn or nil
end

function Game.world()
  local controller = Game.controller()
  local ok, world = pcall(function() return controller:GetWorld() end)
  return ok and Game.valid(world) and world or nil
end

function Game.map()
  local world = Game.world()
  local ok, name = pcall(function() return world:GetFullName() end)
  if not ok or type(name) ~= "string" then return nil end
  return name:match("(/[^%s]+)%.[^.]+$") or name:match("%s(/%S+)")
end

function Game.console(command)
  local controller = Game.controller()
  local library = Game.object("/Script/Engine.Default__KismetSystemLibrary")
  if not controller or not library then return false end
  return (pcall(function() library:ExecuteConsoleCommand(controller, command, controller) end))
end

function Game.widget(class)
  for _, widget in ipairs(Game.find_all(class)) do
    if Game.call(widget, "IsInViewport") then return widget end
  end
  return nil
end

return RouterApi
