import { createApp } from 'vue';

// The bridge goes in first, so the host can answer and deliver events from the start.
import '../shared/host';
import '../shared/theme.css';
import ChatApp from './ChatApp.vue';

createApp(ChatApp).mount('#app');
