// Toasts, notifications and dialogs for code outside components (the
// request layer, the start-up). The frame binds antd's context-aware API
// once it is mounted, so these follow the theme, the locale and the canvas.
import { message as staticMessage, Modal as StaticModal, notification as staticNotification } from 'antd';
import type { MessageInstance } from 'antd/es/message/interface';
import type { NotificationInstance } from 'antd/es/notification/interface';
import type { HookAPI as ModalHookAPI } from 'antd/es/modal/useModal';

interface FeedbackApi {
  message: MessageInstance;
  notification: NotificationInstance;
  modal: ModalHookAPI;
}

let api: FeedbackApi = {
  message: staticMessage as unknown as MessageInstance,
  notification: staticNotification as unknown as NotificationInstance,
  modal: StaticModal as unknown as ModalHookAPI,
};

export function bindFeedback(a: FeedbackApi) {
  api = a;
}

export const feedback = () => api;

export const toast = {
  success: (text: string) => void api.message.success(text),
  error: (text: string) => void api.message.error(text),
  warning: (text: string) => void api.message.warning(text),
};
